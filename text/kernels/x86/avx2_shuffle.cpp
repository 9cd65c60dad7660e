// SPDX-License-Identifier: MIT
// The AVX2 kernel for processors without a fast pext: AVX2 compares, packing
// with a shuffle per two groups of 8 bytes.
#if defined(__x86_64__)

#include <immintrin.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#define ZUNTCONV_KERNEL_TARGET "avx2,bmi,popcnt,pclmul"
#include "text/kernels/target_begin.hpp"
//
#include "text/kernels/generic/loop.hpp"
#include "text/kernels/x86/avx2.hpp"
#include "text/kernels/x86/clmul.hpp"
#include "text/kernels/x86/shuffle.hpp"

namespace zuntconv::kernels {

namespace {

struct Avx2ShuffleKernel {
    // Everything but extract: pext is slow on the processors this kernel is
    // for.
    static constexpr Offers offers{
        .count = true, .lowest = true, .copy32 = true, .extract = false, .compactDroppedAsZeros = true};

    // A year whose month the table has not written out of line.
    static constexpr bool yearRuleOutOfLine = true;

    [[gnu::always_inline]] static Masks classify(const char* p) { return Avx2Bytes(p).classify(); }
    static void copy32(char* out, const char* from) { Avx2Bytes::copy32(out, from); }
    static std::size_t lowest(std::uint64_t bits) { return lowestBit(bits); }
    static std::size_t count(std::uint64_t bits) { return bitCount(bits); }
    static std::size_t compact(const char* p, std::uint64_t keep, char* out) {
        return compactByShuffle(p, keep, out);
    }
    static std::size_t compactDroppedAsZeros(const char* p, std::uint64_t keep, char* out) {
        __m128i lanes[4];
        Avx2Bytes(p).lanesWithDroppedAsZeros(lanes);
        return compactLanes(lanes, keep, out);
    }
    static std::size_t compactWithZeros(const char* p, std::uint64_t keep, std::uint64_t zeros, char* out) {
        return compactWithZerosByClmul(p, keep, zeros, out);
    }
};

}  // namespace

KernelResult convertAvx2Shuffle(const char* in, std::size_t n, char* out, std::size_t outRoom,
                                const RunContext& context, LineState& state) {
    Avx2ShuffleKernel kernel;
    return convertBlocks(kernel, in, n, out, outRoom, context, state);
}

}  // namespace zuntconv::kernels

#include "text/kernels/target_end.hpp"

#endif
