// SPDX-License-Identifier: MIT
// The kernels behind convertRecords, one per instruction set, each in its
// own file; text/kernel.cpp picks one at start-up.
//
// Which kernels each architecture has:
// - x86-64: avx2-pext, avx2-shuffle, ssse3 and portable, chosen at start-up
//   by what the processor offers;
// - arm64 (little-endian): neon and portable, neon chosen on every
//   processor, since Advanced SIMD is part of the architecture;
// - every other one, 32-bit x86 (i386) included: portable alone. The x86
//   kernels move 64-bit words between general and vector registers, which
//   32-bit x86 cannot; i386 is not where this program's speed matters, and
//   a second form of those kernels for it is not worth keeping.
#pragma once

#include <cstddef>

#include "kernel.hpp"
#include "text.hpp"

#if defined(__x86_64__)
#define ZUNTCONV_X86_KERNELS 1
#endif
// Its lanes are taken as 64-bit words byte 0 lowest, as a little-endian
// machine's are.
#if defined(__aarch64__) && defined(__ARM_NEON) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define ZUNTCONV_NEON_KERNEL 1
#endif

namespace zuntconv::kernels {

// 32 bytes for the x86 kernels' vector operations: a byte repeated over
// 32 for a compare, or a pattern.
struct alignas(32) Repeated {
    char bytes[32];
};
struct CompareKeys {
    Repeated bit1, dropped, comma, slash, cr, lf, ctrlZ;
    Repeated zero;            // '0'
    Repeated eachBit;         // 1, 2, 4, ... 128 over each 8 bytes
    Repeated byteOfBits;      // 0 over the first 8 bytes, 1 over the next 8, ... 3
    Repeated byteOfHighBits;  // the same from 4 to 7
};
// Hidden where the object format has visibility: the kernels then reach the
// keys relative to their own code, with no register held for the keys'
// address (with it spilled, the loops loaded it again for every block).
#if defined(__ELF__)
extern const CompareKeys compareKeys __attribute__((visibility("hidden")));
#else
extern const CompareKeys compareKeys;
#endif

using KernelFunction = KernelResult (*)(const char* in, std::size_t n, char* out, std::size_t outRoom,
                                        const RunContext& ctx, LineState& state);

KernelResult convertPortable(const char* in, std::size_t n, char* out, std::size_t outRoom,
                             const RunContext& ctx, LineState& state);
#if defined(ZUNTCONV_X86_KERNELS)
KernelResult convertSsse3(const char* in, std::size_t n, char* out, std::size_t outRoom,
                          const RunContext& ctx, LineState& state);
KernelResult convertAvx2Shuffle(const char* in, std::size_t n, char* out, std::size_t outRoom,
                                const RunContext& ctx, LineState& state);
KernelResult convertAvx2Pext(const char* in, std::size_t n, char* out, std::size_t outRoom,
                             const RunContext& ctx, LineState& state);
#endif
#if defined(ZUNTCONV_NEON_KERNEL)
KernelResult convertNeon(const char* in, std::size_t n, char* out, std::size_t outRoom, const RunContext& ctx,
                         LineState& state);
#endif

}  // namespace zuntconv::kernels
