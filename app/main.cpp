// SPDX-License-Identifier: MIT
// zuntconv: converts the history file in the current directory into the
// output file. Arguments are ignored; the program always does the one job.
#include <cstdlib>

#include "platform.hpp"
#include "run.hpp"

int main() {
    if (const auto failure = zuntconv::runConversion()) {
        zuntconv::platform::reportFailure(zuntconv::formatFailure(*failure));
        return EXIT_FAILURE;
    }
    return EXIT_SUCCESS;
}
