// SPDX-License-Identifier: MIT
// Packing with the "0"s in for the AVX2 shuffle kernel: the interleaved
// masks come from a carry-less multiply. Included inside a kernel's target
// region that has pclmul, after text/bulk_shuffle.hpp.
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "bulk_shuffle.hpp"

namespace zuntconv::bulk {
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
    const __m128i digit = _mm_set1_epi8('0');
    const __m128i highOffset = _mm_set_epi64x(0x0808080808080808LL, 0);
    std::size_t k = 0;
    for (std::size_t g = 0; g < 8; ++g) {
        const auto mask = static_cast<unsigned>((halves[g / 4] >> (16 * (g % 4))) & 0xffffU);
        const __m128i v =
            _mm_unpacklo_epi8(digit, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 8 * g)));
        const __m128i control = _mm_add_epi8(_mm_set_epi64x(static_cast<long long>(packTable[mask >> 8U]),
                                                            static_cast<long long>(packTable[mask & 0xffU])),
                                             highOffset);
        const __m128i packed = _mm_shuffle_epi8(v, control);
        const auto lowCount = static_cast<std::size_t>(__builtin_popcount(mask & 0xffU));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + k), packed);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + k + lowCount), _mm_unpackhi_epi64(packed, packed));
        k += static_cast<std::size_t>(__builtin_popcount(mask));
    }
    return k;
}

}  // namespace
}  // namespace zuntconv::bulk
