// SPDX-License-Identifier: MIT
// Packing with the "0"s in for the AVX2 shuffle kernel: the interleaved
// masks come from a carry-less multiply. Included inside a kernel's target
// region that has pclmul, after text/kernel_shuffle.hpp.
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "kernel_shuffle.hpp"

namespace zuntconv::kernels {
namespace {

// compactWithZerosByShuffle with the interleaved masks made for the whole
// block at once: a carry-less square moves bit i to bit 2i.
inline std::size_t compactWithZerosByClmul(const char* p, std::uint64_t keep, std::uint64_t zeros,
                                           char* out) {
    const __m128i keepSquare = _mm_clmulepi64_si128(_mm_cvtsi64_si128(static_cast<long long>(keep)),
                                                    _mm_cvtsi64_si128(static_cast<long long>(keep)), 0x00);
    const __m128i zerosSquare = _mm_clmulepi64_si128(_mm_cvtsi64_si128(static_cast<long long>(zeros)),
                                                     _mm_cvtsi64_si128(static_cast<long long>(zeros)), 0x00);
    const __m128i both = _mm_or_si128(_mm_slli_epi64(keepSquare, 1), zerosSquare);
    const std::uint64_t halves[2] = {static_cast<std::uint64_t>(_mm_cvtsi128_si64(both)),
                                     static_cast<std::uint64_t>(_mm_extract_epi64(both, 1))};
    std::size_t k = 0;
    for (std::size_t g = 0; g < 8; ++g) {
        const auto mask = static_cast<unsigned>((halves[g / 4] >> (16 * (g % 4))) & 0xffffU);
        k += packInterleaved(p + 8 * g, mask, out + k);
    }
    return k;
}

}  // namespace
}  // namespace zuntconv::kernels
