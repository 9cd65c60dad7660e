// SPDX-License-Identifier: MIT
#pragma once

#include <optional>
#include <string_view>

#include "failure.hpp"

namespace zuntconv {

inline constexpr std::string_view historyName = "ZUNTHIST.PRN";
inline constexpr std::string_view outputName = "ZUNTMETA.PRN";

// Converts "ZUNTHIST.PRN" in the current directory into "ZUNTMETA.PRN".
// On failure the previous output is left as it was.
std::optional<Failure> runConversion();

// The program's run as main makes it: memory set aside for the failures
// first, then the conversion, its failure written to standard error. False
// when it failed.
bool convertAndReport();

}  // namespace zuntconv
