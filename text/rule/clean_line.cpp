// SPDX-License-Identifier: MIT
#include "text/rule/rule.hpp"

namespace zuntconv {

void appendCleanLine(std::string_view line, std::string& out) {
    // Room for every byte first, then cut back: a header of many reads grows
    // as a string does, never by a byte at a time.
    std::size_t end = out.size();
    out.resize(end + line.size());
    for (const char c : line) {
        out[end] = c;
        end += isDropped(c) ? 0U : 1U;
    }
    out.resize(end);
}

std::string cleanLine(std::string_view line) {
    std::string out;
    appendCleanLine(line, out);
    return out;
}

}  // namespace zuntconv
