// SPDX-License-Identifier: MIT
// zuntconv with its thread layout forced, to compare the layouts on the
// same cores:
//   layout workers|turns
// Otherwise it runs as the program does, in the current directory.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "memory_reserve.hpp"
#include "platform.hpp"
#include "resource_failure.hpp"
#include "run.hpp"

int main(int argc, char** argv) {
    using zuntconv::ThreadLayout;
    if (argc != 2 || (std::strcmp(argv[1], "workers") != 0 && std::strcmp(argv[1], "turns") != 0)) {
        std::fputs("usage: layout workers|turns\n", stderr);
        return 2;
    }
    zuntconv::forceThreadLayout(std::strcmp(argv[1], "turns") == 0 ? ThreadLayout::turns
                                                                   : ThreadLayout::workers);
    if (!zuntconv::reserveMemoryForFailures()) {
        return EXIT_FAILURE;
    }
    if (const auto failure = zuntconv::runConversion()) {
        zuntconv::platform::reportFailure(zuntconv::formatFailure(*failure));
        return EXIT_FAILURE;
    }
    return EXIT_SUCCESS;
}
