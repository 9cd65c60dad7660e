// SPDX-License-Identifier: MIT
#include "kernels.hpp"
#include "text.hpp"

namespace zuntconv {

// Appends behind what out already holds, with room for twice the record, so 5 bytes get 10, then
// trims to the end the kernel returns.
void appendFilledFields(std::string_view record, std::string& out) {
    const std::size_t start = out.size();
    out.resize(start + 2 * record.size());
    char* end = kernels::fillInto(record.data(), record.size(), out.data() + start);
    out.resize(static_cast<std::size_t>(end - out.data()));
}

std::string fillEmptyFields(std::string_view record) {
    std::string out;
    appendFilledFields(record, out);
    return out;
}

}  // namespace zuntconv
