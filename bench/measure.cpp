// SPDX-License-Identifier: MIT
// Runs one command and prints its wall time in seconds and its peak resident
// memory in KiB, without a shell in between:
//   measure [--cwd DIR] [--stdout FILE] -- COMMAND [ARG...]
// Exits with the command's status.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    const char* cwd = nullptr;
    const char* out = nullptr;
    int i = 1;
    for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        if (std::strcmp(argv[i], "--cwd") == 0 && i + 1 < argc) {
            cwd = argv[++i];
        } else if (std::strcmp(argv[i], "--stdout") == 0 && i + 1 < argc) {
            out = argv[++i];
        }
    }
    if (i + 1 >= argc) {
        std::fputs("usage: measure [--cwd DIR] [--stdout FILE] -- COMMAND [ARG...]\n", stderr);
        return 2;
    }
    char** command = argv + i + 1;
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        if (cwd != nullptr && chdir(cwd) != 0) {
            _exit(127);
        }
        if (out != nullptr) {
            const int fd = open(out, O_WRONLY | O_CREAT | O_TRUNC, 0666);
            if (fd < 0 || dup2(fd, 1) < 0) {
                _exit(127);
            }
            close(fd);
        }
        execvp(command[0], command);
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    std::printf("%.6f %ld\n", elapsed.count(), usage.ru_maxrss);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
