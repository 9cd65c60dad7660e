// SPDX-License-Identifier: MIT
// A failure of the run, carried up as a value to main, which prints it.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace zuntconv {

struct Failure {
    std::string file;        // the file concerned, as named on disk
    std::uint64_t line = 0;  // 1-based line of that file; 0 when no line is concerned
    std::string message;
    int cause = 0;  // the system's error number behind it, for a caller that chooses a fallback by it
};

// A failure about a whole file rather than one of its lines.
inline Failure fileFailure(const std::string& file, std::string message, int cause = 0) {
    return Failure{file, 0, std::move(message), cause};
}

// "zuntconv: FILE:LINE: message", or "zuntconv: FILE: message" without a line.
std::string formatFailure(const Failure& failure);

}  // namespace zuntconv
