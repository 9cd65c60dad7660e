// SPDX-License-Identifier: MIT
// zuntconv: converts the history file in the current directory into the
// output file. Arguments are ignored; the program always does the one job.
#include <cstdlib>

#include "memory_reserve.hpp"
#include "platform.hpp"
#include "resource_failure.hpp"
#include "run.hpp"

int main() {
    if (!zuntconv::reserveMemoryForFailures()) {
        // The failure as formatFailure gives it, with nothing allocated.
        zuntconv::platform::reportFailure("zuntconv: ZUNTHIST.PRN: ");
        zuntconv::platform::reportFailure(zuntconv::outOfMemory);
        zuntconv::platform::reportFailure("\n");
        return EXIT_FAILURE;
    }
    if (const auto failure = zuntconv::runConversion()) {
        zuntconv::platform::reportFailure(zuntconv::formatFailure(*failure));
        return EXIT_FAILURE;
    }
    return EXIT_SUCCESS;
}
