// SPDX-License-Identifier: MIT
// zuntconv: converts the history file in the current directory into the
// output file. Arguments are ignored; the program always does the one job.
#include <cstdlib>

#include "run.hpp"

int main() {
    return zuntconv::convertAndReport() ? EXIT_SUCCESS : EXIT_FAILURE;
}
