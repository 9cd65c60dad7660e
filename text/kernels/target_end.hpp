// SPDX-License-Identifier: MIT
// Ends the region that text/kernels/target_begin.hpp began.
#if defined(__clang__)
#pragma clang attribute pop
#elif defined(__GNUC__)
#pragma GCC pop_options
#endif
