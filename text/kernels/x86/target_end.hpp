// SPDX-License-Identifier: MIT
// Ends the region that text/kernel_target.hpp began.
#if defined(__clang__)
#pragma clang attribute pop
#elif defined(__GNUC__)
#pragma GCC pop_options
#endif
