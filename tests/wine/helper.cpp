// SPDX-License-Identifier: MIT
// A Windows program the wine tests drive, cross-built with mingw-w64:
//   helper hold FILE SHARE RELEASE         opens FILE for reading with the
//       share mode SHARE (letters r, w, d, or "-" for none), prints "held",
//       and keeps it open until the file RELEASE exists
//   helper hold-later FILE SHARE RELEASE PATTERN   the same, once a file
//       matching PATTERN exists; prints "late" instead of "held" if that
//       file is gone by the time FILE is open, or if released before it came
//   helper attributes FILE                 prints FILE's attributes in hex
//   helper code-pages                      prints the console's output code
//       page and the OEM one
// Exit status 2 on a usage or system error, with the error code printed.
#include <windows.h>

#include <cstdio>
#include <cstring>

namespace {

DWORD shareMode(const char* letters) {
    DWORD share = 0;
    for (const char* c = letters; *c != '\0'; ++c) {
        share |= *c == 'r'   ? FILE_SHARE_READ
                 : *c == 'w' ? FILE_SHARE_WRITE
                 : *c == 'd' ? FILE_SHARE_DELETE
                             : 0;
    }
    return share;
}

bool exists(const char* pattern) {
    WIN32_FIND_DATAA found{};
    const HANDLE search = FindFirstFileA(pattern, &found);
    if (search == INVALID_HANDLE_VALUE) {
        return false;
    }
    FindClose(search);
    return true;
}

int fail(const char* what) {
    std::printf("error %s %lu\n", what, GetLastError());
    return 2;
}

int hold(const char* file, const char* share, const char* release, const char* pattern) {
    const DWORD deadline = GetTickCount() + 120000;
    if (pattern != nullptr) {
        while (!exists(pattern)) {
            if (exists(release)) {
                std::printf("late\n");  // released before the file came
                return 0;
            }
            if (GetTickCount() > deadline) {
                return fail("waiting");
            }
        }
    }
    const HANDLE held = CreateFileA(file, GENERIC_READ, shareMode(share), nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (held == INVALID_HANDLE_VALUE) {
        return fail("open");
    }
    std::printf(pattern != nullptr && !exists(pattern) ? "late\n" : "held\n");
    std::fflush(stdout);
    while (!exists(release) && GetTickCount() < deadline) {
        Sleep(10);
    }
    CloseHandle(held);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], "hold") == 0) {
        return hold(argv[2], argv[3], argv[4], nullptr);
    }
    if (argc == 6 && std::strcmp(argv[1], "hold-later") == 0) {
        return hold(argv[2], argv[3], argv[4], argv[5]);
    }
    if (argc == 3 && std::strcmp(argv[1], "attributes") == 0) {
        const DWORD attributes = GetFileAttributesA(argv[2]);
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            return fail("attributes");
        }
        std::printf("%lx\n", attributes);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "code-pages") == 0) {
        std::printf("%u %u\n", GetConsoleOutputCP(), GetOEMCP());
        return 0;
    }
    std::printf("usage: helper hold|hold-later|attributes|code-pages ...\n");
    return 2;
}
