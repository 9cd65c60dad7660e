// SPDX-License-Identifier: MIT
// Which directory entry a fixed file name means, where the file system
// tells upper from lower case: one rule for every system, free of system
// calls.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zuntconv {

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b);

// The outcome of looking a fixed name up among a directory's entries.
struct NameChoice {
    std::string name;                    // the entry to use, or the fixed name itself
    std::optional<std::string> failure;  // set when the choice is ambiguous
};

// Picks the entry for `fixedName` among `entries` (every name in the
// directory, or any superset of those matching it): the exact name when it is
// there, else its one variant in another case, else the fixed name itself.
// Several variants and no exact name are refused.
NameChoice chooseName(std::string_view fixedName, const std::vector<std::string>& entries);

}  // namespace zuntconv
