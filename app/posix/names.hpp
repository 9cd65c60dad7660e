// SPDX-License-Identifier: MIT
// Finding the two fixed names in the current directory.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "failure.hpp"

namespace zuntconv::platform::posix {

// The name under which `fixedName` is found in the current directory: the
// name itself if it exists, else its one variant in another case, else the
// name itself (to be created, or reported missing). A directory that may
// be searched but not listed can only hold the name itself.
[[nodiscard]] std::optional<Failure> resolveName(std::string_view fixedName, std::string& name);

}  // namespace zuntconv::platform::posix
