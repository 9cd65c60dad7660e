// SPDX-License-Identifier: MIT
#pragma once

#include <optional>

#include "failure.hpp"

namespace zuntconv {

// Converts "ZUNTHIST.PRN" in the current directory into "ZUNTMETA.PRN".
// On failure the previous output is left as it was.
std::optional<Failure> runConversion();

// How the run lays out its threads once past the first chunks: as it
// chooses for the cores it has, or one of the two layouts (app/workers.hpp,
// app/turns.hpp) whatever the cores.
enum class ThreadLayout { chosen, workers, turns };

// For the benchmarks only: makes the run use `layout` on whatever cores it
// has (chosen: the one it picks for them), with `threads` converting (0:
// as many as it picks). Nothing in the program calls it.
void forceThreadLayout(ThreadLayout layout, unsigned threads = 0);

}  // namespace zuntconv
