// SPDX-License-Identifier: MIT
// Packing a block's kept bytes with one byte shuffle per 8 bytes, for the
// kernels that have no fast pext. Included inside a kernel's target region.
#pragma once

#include <immintrin.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zuntconv::bulk {
namespace {

// For each mask of kept bytes among 8: the shuffle that packs them to the front.
constexpr std::array<std::uint64_t, 256> packTable = [] {
    std::array<std::uint64_t, 256> table{};
    for (unsigned keep = 0; keep < 256; ++keep) {
        std::uint64_t control = 0;
        unsigned k = 0;
        for (unsigned j = 0; j < 8; ++j) {
            if ((keep & (1U << j)) != 0) {
                control |= std::uint64_t{j} << (8 * k++);
            }
        }
        for (; k < 8; ++k) {
            control |= std::uint64_t{0x80} << (8 * k);
        }
        table[keep] = control;
    }
    return table;
}();

inline std::size_t compactByShuffle(const char* p, std::uint64_t keep, char* out) {
    std::size_t k = 0;
    for (std::size_t g = 0; g < 8; ++g) {
        const auto mask = static_cast<unsigned>((keep >> (8 * g)) & 0xffU);
        const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 8 * g));
        const __m128i control = _mm_cvtsi64_si128(static_cast<long long>(packTable[mask]));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + k), _mm_shuffle_epi8(v, control));
        k += static_cast<std::size_t>(__builtin_popcount(mask));
    }
    return k;
}

}  // namespace
}  // namespace zuntconv::bulk
