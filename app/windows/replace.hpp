// SPDX-License-Identifier: MIT
// What stands in the way of replacing an existing output, found before the
// conversion and again when the replacement fails.
#pragma once

#include <optional>
#include <string>

#include "windows/text.hpp"

namespace zuntconv::platform::windows {

inline constexpr std::string_view heldMessage = "is open in another program; close it and run again";
inline constexpr std::string_view readOnlyMessage = "is read-only; refusing to replace it";

// Why the existing file at `path` (the output `name`) cannot be replaced
// now, if it cannot: it is read-only (the user protects it so), another
// program has it open (the replacement needs it closed), or the system
// refuses.
[[nodiscard]] std::optional<Failure> replaceObstacle(const std::string& name, const std::wstring& path);

}  // namespace zuntconv::platform::windows
