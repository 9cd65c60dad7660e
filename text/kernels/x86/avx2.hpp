// SPDX-License-Identifier: MIT
// What both AVX2 kernels share: the classification (two 32-byte compares
// per byte of interest), the 32-byte moves, the byte masks and the index of
// a lowest bit. Included inside a kernel's target region.
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "text/kernels/generic/loop.hpp"
#include "text/kernels/x86/keys.hpp"

namespace zuntconv::kernels {
namespace {

// A compare key of text/kernels/x86/keys.hpp.
inline __m256i key(const Repeated& r) {
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(r.bytes));
}
inline const Repeated& droppedFoldKey = compareKeys.droppedFold;
inline const Repeated& droppedMatchKey = compareKeys.droppedMatch;
inline const Repeated& commaKey = compareKeys.comma;
inline const Repeated& slashKey = compareKeys.slash;
inline const Repeated& crKey = compareKeys.cr;
inline const Repeated& lfKey = compareKeys.lf;
inline const Repeated& ctrlZKey = compareKeys.ctrlZ;

// The index of the lowest set bit of `bits` (not 0), for both AVX2
// kernels' lowest. Written out: GCC clears the result before each tzcnt and
// sign-extends it from int, two instructions per insertion point.
inline std::size_t lowestBit(std::uint64_t bits) {
    std::size_t at = 0;
    asm("tzcnt %1, %0" : "=r"(at) : "r"(bits) : "cc");
    return at;
}

struct Avx2Bytes {
    __m256i low;
    __m256i high;

    explicit Avx2Bytes(const char* p)
        : low(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p))),
          high(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32))) {}
    Avx2Bytes(__m256i lowHalf, __m256i highHalf) : low(lowHalf), high(highHalf) {}

    static std::uint64_t bits(__m256i low, __m256i high) {
        return std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(low))} |
               (std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(high))} << 32U);
    }
    [[nodiscard]] std::uint64_t equal(const Repeated& c) const {
        const __m256i k = key(c);
        return bits(_mm256_cmpeq_epi8(low, k), _mm256_cmpeq_epi8(high, k));
    }

    // One 32-byte move (a 32-byte memcpy is two for processors in general).
    static void copy32(char* out, const char* from) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from)));
    }

    // 0xff at each byte whose bit is set in `bits`, for 64 bytes: one
    // broadcast of all of them for both halves.
    static Avx2Bytes byteMasks(std::uint64_t bits) {
        const __m256i all = _mm256_set1_epi64x(static_cast<long long>(bits));
        const __m256i eachBit = key(compareKeys.eachBit);
        const __m256i low = _mm256_shuffle_epi8(all, key(compareKeys.byteOfBits));
        const __m256i high = _mm256_shuffle_epi8(all, key(compareKeys.byteOfHighBits));
        return {_mm256_cmpeq_epi8(_mm256_and_si256(low, eachBit), eachBit),
                _mm256_cmpeq_epi8(_mm256_and_si256(high, eachBit), eachBit)};
    }

    // 0xff at each dropped byte, by the rule's one compare.
    [[nodiscard]] static __m256i droppedOf(__m256i half) {
        return _mm256_cmpeq_epi8(_mm256_or_si256(half, key(droppedFoldKey)), key(droppedMatchKey));
    }

    // These bytes with a "0" in place of each dropped one: from the bytes
    // again, which takes fewer instructions than the byte masks of the
    // places the "0"s go.
    [[nodiscard]] Avx2Bytes withDroppedAsZeros() const {
        const __m256i zero = key(compareKeys.zero);
        return {_mm256_blendv_epi8(low, zero, droppedOf(low)),
                _mm256_blendv_epi8(high, zero, droppedOf(high))};
    }

    // withDroppedAsZeros, as four 16-byte lanes.
    void lanesWithDroppedAsZeros(__m128i (&out)[4]) const {
        const Avx2Bytes with = withDroppedAsZeros();
        out[0] = _mm256_castsi256_si128(with.low);
        out[1] = _mm256_extracti128_si256(with.low, 1);
        out[2] = _mm256_castsi256_si128(with.high);
        out[3] = _mm256_extracti128_si256(with.high, 1);
    }

    // The block's masks.
    [[gnu::always_inline]] Masks classify() const {
        const __m256i droppedLow = droppedOf(low);
        const __m256i droppedHigh = droppedOf(high);
        // CR and LF are taken for every block: a test for them first costs
        // more in the usual blocks, which have a line end, than it spares.
        const std::uint64_t cr = equal(crKey);
        const std::uint64_t lf = equal(lfKey);
        // A Ctrl-Z is rare: one test for the whole block first.
        const __m256i ctrlZ =
            _mm256_or_si256(_mm256_cmpeq_epi8(low, key(ctrlZKey)), _mm256_cmpeq_epi8(high, key(ctrlZKey)));
        std::uint64_t ctrlZs = 0;
        if (__builtin_expect(_mm256_testz_si256(ctrlZ, ctrlZ) == 0, 0)) {
            ctrlZs = equal(ctrlZKey);
        }
        return Masks{bits(droppedLow, droppedHigh), equal(commaKey), equal(slashKey), cr, lf, ctrlZs};
    }
};

}  // namespace
}  // namespace zuntconv::kernels
