// SPDX-License-Identifier: MIT
// A failure of the run, carried up as a value to main, which prints it.
#pragma once

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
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

// Gives `put` (taking a std::string_view) a failure's text piece by piece:
// "zuntconv: FILE:LINE: message", "zuntconv: FILE: message" without a line,
// or "zuntconv: message" without a file, and a line end. It allocates
// nothing, for the one failure that must be told with no memory to spare.
template <class Put>
void writeFailure(std::string_view file, std::uint64_t line, std::string_view message, Put&& put) {
    put("zuntconv: ");
    if (!file.empty()) {
        put(file);
        if (line != 0) {
            char digits[24] = {':'};
            const auto end = std::to_chars(digits + 1, digits + sizeof digits, line).ptr;
            put(std::string_view(digits, static_cast<std::size_t>(end - digits)));
        }
        put(": ");
    }
    put(message);
    put("\n");
}

// writeFailure's text as one string.
inline std::string formatFailure(const Failure& failure) {
    std::string text;
    writeFailure(failure.file, failure.line, failure.message,
                 [&text](std::string_view piece) { text += piece; });
    return text;
}

}  // namespace zuntconv
