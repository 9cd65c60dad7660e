// SPDX-License-Identifier: MIT
// The SSSE3 kernel: four 16-byte compares per mask, and packing with a
// shuffle per two groups of 8 bytes.
#if defined(__x86_64__)

#include <immintrin.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#define ZUNTCONV_KERNEL_TARGET "ssse3,popcnt"
#include "text/kernels/target_begin.hpp"
//
#include "text/kernels/generic/loop.hpp"
#include "text/kernels/x86/shuffle.hpp"

namespace zuntconv::kernels {

namespace {

struct Ssse3Kernel {
    // No pext and no 32-byte moves; the loop's own popcnt and tzcnt serve.
    static constexpr Offers offers{
        .count = false, .lowest = false, .copy32 = false, .extract = false, .compactDroppedAsZeros = true};

    // The bits of 64 bytes' compare results, four lanes of 16.
    static std::uint64_t bitsOf(const __m128i (&equal)[4]) {
        std::uint64_t m = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            m |= std::uint64_t{static_cast<unsigned>(_mm_movemask_epi8(equal[i]))} << (16 * i);
        }
        return m;
    }
    static std::uint64_t bits(const __m128i (&v)[4], char c) {
        const __m128i key = _mm_set1_epi8(c);
        const __m128i equal[4] = {_mm_cmpeq_epi8(v[0], key), _mm_cmpeq_epi8(v[1], key),
                                  _mm_cmpeq_epi8(v[2], key), _mm_cmpeq_epi8(v[3], key)};
        return bitsOf(equal);
    }
    // 0xff at each dropped byte, by the rule's one compare.
    static __m128i droppedOf(__m128i v) {
        return _mm_cmpeq_epi8(_mm_or_si128(v, _mm_set1_epi8(droppedFold)), _mm_set1_epi8(droppedMatch));
    }

    [[gnu::always_inline]] static Masks classify(const char* p) {
        __m128i v[4];
        for (std::size_t i = 0; i < 4; ++i) {
            v[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
        }
        Masks m;
        const __m128i dropped[4] = {droppedOf(v[0]), droppedOf(v[1]), droppedOf(v[2]), droppedOf(v[3])};
        m.dropped = bitsOf(dropped);
        m.comma = bits(v, ',');
        m.slash = bits(v, '/');
        m.cr = bits(v, lineEnds::cr);
        m.lf = bits(v, lineEnds::lf);
        // A Ctrl-Z is rare: one test for the whole block first.
        const __m128i ctrlZKey = _mm_set1_epi8(lineEnds::ctrlZ);
        __m128i anyCtrlZ = _mm_cmpeq_epi8(v[0], ctrlZKey);
        for (std::size_t i = 1; i < 4; ++i) {
            anyCtrlZ = _mm_or_si128(anyCtrlZ, _mm_cmpeq_epi8(v[i], ctrlZKey));
        }
        if (_mm_movemask_epi8(anyCtrlZ) != 0) [[unlikely]] {
            m.ctrlZ = bits(v, lineEnds::ctrlZ);
        }
        return m;
    }

    static std::size_t compact(const char* p, std::uint64_t keep, char* out) {
        return compactByShuffle(p, keep, out);
    }
    // compact with a "0" in place of each dropped byte: those are blanks
    // and quotes, both below "0", so the larger of each byte and "0" where
    // it goes is the blend.
    static std::size_t compactDroppedAsZeros(const char* p, std::uint64_t keep, char* out) {
        __m128i lanes[4];
        for (std::size_t i = 0; i < 4; ++i) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
            lanes[i] = _mm_max_epu8(v, _mm_and_si128(droppedOf(v), _mm_set1_epi8('0')));
        }
        return compactLanes(lanes, keep, out);
    }
    static std::size_t compactWithZeros(const char* p, std::uint64_t keep, std::uint64_t zeros, char* out) {
        return compactWithZerosByShuffle(p, keep, zeros, out);
    }
};

}  // namespace

KernelResult convertSsse3(const char* in, std::size_t n, char* out, std::size_t outRoom,
                          const RunContext& context, LineState& state) {
    Ssse3Kernel kernel;
    return convertBlocks(kernel, in, n, out, outRoom, context, state);
}

}  // namespace zuntconv::kernels

#include "text/kernels/target_end.hpp"

#endif
