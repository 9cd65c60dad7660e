// SPDX-License-Identifier: MIT
#include "text/rule/rule.hpp"

namespace zuntconv {

// Copies the record, adding "0" after a comma that another comma or the end follows: ",,5,"
// becomes ",0,5,0".
std::string fillEmptyFields(std::string_view record) {
    std::string out;
    // A record of commas alone doubles in length.
    out.reserve(2 * record.size());
    bool afterComma = false;
    for (const char c : record) {
        if (afterComma && c == ',') {
            out += '0';
        }
        out += c;
        afterComma = c == ',';
    }
    if (afterComma) {
        out += '0';
    }
    return out;
}

}  // namespace zuntconv
