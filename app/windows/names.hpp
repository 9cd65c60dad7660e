// SPDX-License-Identifier: MIT
// Finding the two fixed names in the current directory.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "failure.hpp"

namespace zuntconv::platform::windows {

// The name under which `fixedName` is found in the current directory: the
// name itself if an entry has exactly that spelling, else its one variant in
// another case, else the name itself (to be created, or reported missing).
// Several variants (a case-sensitive folder) are refused.
[[nodiscard]] std::optional<Failure> resolveName(std::string_view fixedName, std::string& name);

}  // namespace zuntconv::platform::windows
