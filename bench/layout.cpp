// SPDX-License-Identifier: MIT
// zuntconv with its thread layout forced, to compare the layouts on the
// same cores:
//   layout workers|turns [THREADS]
// Otherwise it runs as the program does, in the current directory.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "run.hpp"
#include "testing.hpp"

int main(int argc, char** argv) {
    using zuntconv::ThreadLayout;
    if (argc < 2 || argc > 3 ||
        (std::strcmp(argv[1], "workers") != 0 && std::strcmp(argv[1], "turns") != 0)) {
        std::fputs("usage: layout workers|turns [THREADS]\n", stderr);
        return 2;
    }
    const auto threads = argc == 3 ? static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10)) : 0U;
    zuntconv::forceThreadLayout(
        std::strcmp(argv[1], "turns") == 0 ? ThreadLayout::ownChunks : ThreadLayout::workers, threads);
    return zuntconv::convertAndReport() ? EXIT_SUCCESS : EXIT_FAILURE;
}
