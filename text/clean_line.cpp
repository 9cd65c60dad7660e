// SPDX-License-Identifier: MIT
#include "kernels.hpp"
#include "text.hpp"

namespace zuntconv {

// Makes room behind what out already holds for as many bytes as the line has, lets the kernel
// write there, then trims to its end.
void appendCleanLine(std::string_view line, std::string& out) {
    const std::size_t start = out.size();
    out.resize(start + line.size());
    char* end = kernels::cleanInto(line.data(), line.size(), out.data() + start);
    out.resize(static_cast<std::size_t>(end - out.data()));
}

std::string cleanLine(std::string_view line) {
    std::string out;
    appendCleanLine(line, out);
    return out;
}

}  // namespace zuntconv
