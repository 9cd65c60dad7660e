// SPDX-License-Identifier: MIT
// Compiles what follows for an instruction set beyond the build's baseline,
// for GCC and clang alike. A kernel file includes the standard headers and
// its intrinsics first, defines ZUNTCONV_KERNEL_TARGET, includes this, then
// the block loop and its own code, and ends with text/kernels/target_end.hpp.
// Only the registry calls into such a file, and only when the processor has
// the instructions.
#define ZUNTCONV_PRAGMA_TEXT(x) _Pragma(#x)
#define ZUNTCONV_PRAGMA(x) ZUNTCONV_PRAGMA_TEXT(x)
#if defined(__clang__)
ZUNTCONV_PRAGMA(clang attribute push(__attribute__((target(ZUNTCONV_KERNEL_TARGET))), apply_to = function))
#elif defined(__GNUC__)
#pragma GCC push_options
ZUNTCONV_PRAGMA(GCC target(ZUNTCONV_KERNEL_TARGET))
#endif
