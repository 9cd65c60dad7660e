// SPDX-License-Identifier: MIT
// Switches for the benchmarks, which compare what the run would otherwise
// choose by itself. Only run.cpp, which defines them, and the benchmarks
// include this header; nothing in the program calls them.
#pragma once

#include "stream/pipeline.hpp"

namespace zuntconv {

// Makes the run use `layout` on whatever cores it has, with `threads`
// converting (0: as many as it picks for them).
void forceThreadLayout(ThreadLayout layout, unsigned threads = 0);

}  // namespace zuntconv
