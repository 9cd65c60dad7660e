// SPDX-License-Identifier: MIT
#include "failure.hpp"

namespace zuntconv {

std::string formatFailure(const Failure& failure) {
    std::string text;
    // Each piece is copied at once, because the line number's digits sit in a buffer local to
    // writeFailure.
    writeFailure(failure.file, failure.line, failure.message,
                 [&text](std::string_view piece) { text += piece; });
    return text;
}

}  // namespace zuntconv
