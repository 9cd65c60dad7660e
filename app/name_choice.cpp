// SPDX-License-Identifier: MIT
#include "name_choice.hpp"

#include <algorithm>

namespace zuntconv {

// Settles which directory entry a fixed name means, folding only A to Z, so other bytes must match
// exactly. chooseName gathers case variants in one pass and, if no exact match turns up, decides
// by how many there are.
bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

NameChoice chooseName(std::string_view fixedName, const std::vector<std::string>& entries) {
    std::vector<std::string> matches;
    for (const std::string& entry : entries) {
        if (entry == fixedName) {
            // An exact match wins even when variants were already collected.
            return {entry, std::nullopt};
        }
        if (equalsIgnoringAsciiCase(entry, fixedName)) {
            matches.push_back(entry);
        }
    }
    if (matches.empty()) {
        return {std::string(fixedName), std::nullopt};
    }
    if (matches.size() == 1) {
        return {matches.front(), std::nullopt};
    }
    // Sorted so that the message does not depend on the order of the entries.
    std::sort(matches.begin(), matches.end());
    std::string list;
    for (const std::string& match : matches) {
        list += (list.empty() ? "" : ", ") + match;
    }
    return {std::string(fixedName), "several files match this name ignoring case: " + list};
}

}  // namespace zuntconv
