// SPDX-License-Identifier: MIT
// Small helpers that the POSIX files share.
#pragma once

#include <cerrno>
#include <cstring>
#include <string>

#include "failure.hpp"

namespace zuntconv::platform::posix {

inline std::string reason(int error) {
    return std::strerror(error);
}

// The directory part of `path` with its final "/", or "" for the current
// directory.
inline std::string directoryOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

inline std::string baseOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The path by which an open descriptor's file is reached again, for the
// calls that take a path (Linux's /proc).
inline std::string descriptorPath(int descriptor) {
    return "/proc/self/fd/" + std::to_string(descriptor);
}

// The directory as open() and stat() take it.
inline std::string openableDirectory(const std::string& directory) {
    return directory.empty() ? std::string(".") : directory;
}

}  // namespace zuntconv::platform::posix
