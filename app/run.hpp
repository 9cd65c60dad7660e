// SPDX-License-Identifier: MIT
#pragma once

#include <optional>

#include "failure.hpp"

namespace zuntconv {

// Converts "ZUNTHIST.PRN" in the current directory into "ZUNTMETA.PRN".
// On failure the previous output is left as it was.
std::optional<Failure> runConversion();

}  // namespace zuntconv
