// SPDX-License-Identifier: MIT
// Packing with the "0"s in for both AVX2 kernels: the interleaved
// masks come from a carry-less multiply. Included inside a kernel's target
// region that has pclmul, after text/kernel_shuffle.hpp.
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "text/kernels/x86/shuffle.hpp"

namespace zuntconv::kernels {
namespace {

// compactWithZerosByShuffle with the masks' bits spread by a carry-less
// square, which moves bit i to bit 2i: fewer steps than the nibble shuffles.
// A block that keeps every byte has them put in by expandWithZeros (marked
// likely, most of a long record's: without the mark GCC laid out
// avx2-shuffle's loop so that its typical and quoted records took 1 to 2%
// more instructions, with it 1 to 2% fewer).
inline std::size_t compactWithZerosByClmul(const char* p, std::uint64_t keep, std::uint64_t zeros,
                                           char* out) {
    if (~keep == 0) [[likely]] {
        return expandWithZeros(p, zeros, out);
    }
    const __m128i keepSquare = _mm_clmulepi64_si128(_mm_cvtsi64_si128(static_cast<long long>(keep)),
                                                    _mm_cvtsi64_si128(static_cast<long long>(keep)), 0x00);
    const __m128i zerosSquare = _mm_clmulepi64_si128(_mm_cvtsi64_si128(static_cast<long long>(zeros)),
                                                     _mm_cvtsi64_si128(static_cast<long long>(zeros)), 0x00);
    return compactInterleaved(p, keepSquare, zerosSquare, out);
}

}  // namespace
}  // namespace zuntconv::kernels
