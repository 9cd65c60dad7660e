// SPDX-License-Identifier: MIT
// Run under a cross build's emulator: fails unless every shared library
// mapped into this program came from the cross toolchain's own libraries.
// A host with the same architecture's multiarch runtime installed (which
// another package can bring in) otherwise lends the loader a libc and a
// libstdc++ of another build than the program was linked against, and the
// mix crashes once threads start.
//   zuntconv_sysroot_check SYSROOT
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>

namespace {

// The file a /proc/self/maps line maps, or nothing for an anonymous one.
std::string mappedFile(const std::string& line) {
    std::istringstream fields(line);
    std::string range, permissions, offset, device, inode, path;
    fields >> range >> permissions >> offset >> device >> inode;
    std::getline(fields >> std::ws, path);
    return path;
}

bool isSharedLibrary(std::string_view path) {
    const auto slash = path.rfind('/');
    const std::string_view name = path.substr(slash == std::string_view::npos ? 0 : slash + 1);
    return name.find(".so") != std::string_view::npos;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: zuntconv_sysroot_check SYSROOT\n";
        return 2;
    }
    const std::string sysroot = std::string(argv[1]) + "/";
    std::ifstream maps("/proc/self/maps");
    std::string line, last;
    int libraries = 0, strangers = 0;
    while (std::getline(maps, line)) {
        const std::string path = mappedFile(line);
        if (path.empty() || path[0] != '/' || !isSharedLibrary(path) || path == last)
            continue;
        last = path;
        ++libraries;
        if (path.compare(0, sysroot.size(), sysroot) != 0) {
            std::cerr << "loaded from outside " << sysroot << ": " << path << '\n';
            ++strangers;
        }
    }
    if (libraries == 0) {
        std::cerr << "no shared library in /proc/self/maps: nothing was checked\n";
        return 1;
    }
    if (strangers > 0)
        return 1;
    std::cout << libraries << " libraries, all from " << sysroot << '\n';
    return 0;
}
