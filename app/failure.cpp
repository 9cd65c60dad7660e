// SPDX-License-Identifier: MIT
#include "failure.hpp"

namespace zuntconv {

// Builds a failure's one-line text, leaving out the file when its name is empty and the line when
// it is 0.
std::string formatFailure(const Failure& failure) {
    std::string text = "zuntconv: ";
    if (!failure.file.empty()) {
        text += failure.file;
        if (failure.line != 0) {
            text += ':' + std::to_string(failure.line);
        }
        text += ": ";
    }
    text += failure.message;
    text += '\n';
    return text;
}

}  // namespace zuntconv
