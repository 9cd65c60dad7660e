// SPDX-License-Identifier: MIT
// zuntconv with its kernel forced, to count a whole run of each kernel
// (bench/instructions --arch):
//   whole KERNEL
// Otherwise it runs as the program does, in the current directory.
#include <cstdio>
#include <cstdlib>

#include "memory_reserve.hpp"
#include "platform.hpp"
#include "resource_failure.hpp"
#include "run.hpp"
#include "text/kernels/testing.hpp"

int main(int argc, char** argv) {
    if (argc != 2 || !zuntconv::kernels::forceKernel(argv[1])) {
        std::fputs("usage: whole KERNEL (one this processor runs: kernel --list)\n", stderr);
        return 2;
    }
    if (!zuntconv::reserveMemoryForFailures()) {
        return EXIT_FAILURE;
    }
    if (const auto failure = zuntconv::runConversion()) {
        zuntconv::platform::reportFailure(zuntconv::formatFailure(*failure));
        return EXIT_FAILURE;
    }
    return EXIT_SUCCESS;
}
