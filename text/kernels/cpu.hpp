// SPDX-License-Identifier: MIT
// What this processor offers the kernels, read once for the whole program:
// text/kernels/registry.cpp chooses its kernel by it.
#pragma once

namespace zuntconv::cpu {

// The instruction-set extensions the kernels use, one bit each.
enum Feature : unsigned {
    ssse3 = 1U << 0U,
    popcnt = 1U << 1U,
    avx2 = 1U << 2U,
    pclmul = 1U << 3U,
    bmi2 = 1U << 4U,
    bmi = 1U << 5U,
    // AVX-512, each only where the system also saves the state it adds (the
    // mask registers and the 512-bit registers) across context switches.
    avx512f = 1U << 6U,
    avx512bw = 1U << 7U,
    avx512vl = 1U << 8U,
    avx512vbmi2 = 1U << 9U,
    neon = 1U << 10U,  // Advanced SIMD: every arm64 processor's, optional on 32-bit ARM
};

// Where the neon kernel is built: arm64, and 32-bit ARM with the hardware
// floating-point ABI (armhf), where it is chosen only on processors with
// NEON. Little-endian only: its lanes are taken as 64-bit words byte 0
// lowest.
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ && \
    ((defined(__aarch64__) && defined(__ARM_NEON)) || (defined(__arm__) && defined(__ARM_FP)))
#define ZUNTCONV_NEON_KERNEL 1
#endif

struct Processor {
    unsigned features = 0;  // Feature bits
    bool fastPext = false;  // pext and pdep take a few cycles, not hundreds
};

// This processor. The x86 kernels are x86-64's alone (text/kernels/registry.cpp
// says why); on ARM it offers neon or nothing, and on every other
// architecture none of the features.
const Processor& thisProcessor();

// Whether this processor has every feature of `features`.
inline bool has(unsigned features) {
    return (thisProcessor().features & features) == features;
}

}  // namespace zuntconv::cpu
