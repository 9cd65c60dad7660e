// SPDX-License-Identifier: MIT
// zuntconv with its kernel forced, to count a whole run of each kernel
// (bench/instructions --arch):
//   whole KERNEL
// Otherwise it runs as the program does, in the current directory.
#include <cstdio>
#include <cstdlib>

#include "run.hpp"
#include "text/kernels/testing.hpp"

int main(int argc, char** argv) {
    if (argc != 2 || !zuntconv::kernels::forceKernel(argv[1])) {
        std::fputs("usage: whole KERNEL (one this processor runs: kernel --list)\n", stderr);
        return 2;
    }
    return zuntconv::convertAndReport() ? EXIT_SUCCESS : EXIT_FAILURE;
}
