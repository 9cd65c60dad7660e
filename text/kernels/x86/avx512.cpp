// SPDX-License-Identifier: MIT
// The AVX-512 kernel (F, BW, VL, VBMI2): one 64-byte compare per byte of
// interest, straight into a mask register, and each block packed by one
// vpcompressb into a register, then one plain store: vpcompressb straight
// to memory is slow on AMD's cores (Zen 4 and 5). The places of a block's
// insertion points come from one pext, as in avx2-pext.
#if defined(__x86_64__)

#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#define ZUNTCONV_KERNEL_TARGET "avx512f,avx512bw,avx512vl,avx512vbmi2,avx2,bmi,bmi2,popcnt,pclmul"
#include "text/kernels/target_begin.hpp"
//
#include "text/kernels/generic/loop.hpp"
#include "text/kernels/x86/avx2.hpp"
#include "text/kernels/x86/shuffle.hpp"

namespace zuntconv::kernels {

namespace {

struct Avx512Kernel {
    static constexpr Offers offers{
        .count = true, .lowest = true, .copy32 = true, .extract = true, .compactDroppedAsZeros = true};

    static void copy32(char* out, const char* from) { Avx2Bytes::copy32(out, from); }
    static std::uint64_t extract(std::uint64_t bits, std::uint64_t mask) { return _pext_u64(bits, mask); }
    static std::size_t lowest(std::uint64_t bits) { return lowestBit(bits); }
    static std::size_t count(std::uint64_t bits) { return bitCount(bits); }

    static __m512i load(const char* p) { return _mm512_loadu_si512(p); }
    static __mmask64 equal(__m512i v, char c) { return _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(c)); }
    // The dropped bytes, by the rule's one compare.
    static __mmask64 droppedOf(__m512i v) {
        return _mm512_cmpeq_epi8_mask(_mm512_or_si512(v, _mm512_set1_epi8(droppedFold)),
                                      _mm512_set1_epi8(droppedMatch));
    }

    [[gnu::always_inline]] static Masks classify(const char* p) {
        const __m512i v = load(p);
        return Masks{droppedOf(v),           equal(v, ','),          equal(v, '/'),
                     equal(v, lineEnds::cr), equal(v, lineEnds::lf), equal(v, lineEnds::ctrlZ)};
    }

    // The bytes of `keep` packed to the front of a register, stored whole.
    static std::size_t store(__m512i v, std::uint64_t keep, char* out) {
        _mm512_storeu_si512(out, _mm512_maskz_compress_epi8(keep, v));
        return bitCount(keep);
    }

    [[gnu::always_inline]] static std::size_t compact(const char* p, std::uint64_t keep, char* out) {
        return store(load(p), keep, out);
    }

    static std::size_t compactDroppedAsZeros(const char* p, std::uint64_t keep, char* out) {
        const __m512i v = load(p);
        return store(_mm512_mask_blend_epi8(droppedOf(v), v, _mm512_set1_epi8('0')), keep, out);
    }

    // Each half of the block spread to every other byte of a register with
    // a "0" in front of each ("0", b0, "0", b1, ...), by one vpexpandb,
    // then packed by its bits of keep and zeros spread likewise: bit 2i + 1
    // keeps byte i, bit 2i puts a "0" in front of it.
    static std::size_t compactWithZeros(const char* p, std::uint64_t keep, std::uint64_t zeros, char* out) {
        constexpr std::uint64_t odd = 0xaaaaaaaaaaaaaaaaULL;
        constexpr std::uint64_t even = 0x5555555555555555ULL;
        const __m512i v = load(p);
        const __m512i zero = _mm512_set1_epi8('0');
        const __m512i low = _mm512_mask_expand_epi8(zero, odd, v);
        // The high half loaded again on its own (32 bytes, masked): GCC 12
        // warns wrongly of an uninitialised value in the register forms
        // that move it down.
        const __m512i high = _mm512_mask_expand_epi8(zero, odd, _mm512_maskz_loadu_epi8(0xffffffffU, p + 32));
        const std::uint64_t lowMask = _pdep_u64(keep, odd) | _pdep_u64(zeros, even);
        const std::uint64_t highMask = _pdep_u64(keep >> 32U, odd) | _pdep_u64(zeros >> 32U, even);
        const std::size_t lowCount = store(low, lowMask, out);
        return lowCount + store(high, highMask, out + lowCount);
    }
};

}  // namespace

KernelResult convertAvx512(const char* in, std::size_t n, char* out, std::size_t outRoom,
                           const RunContext& context, LineState& state) {
    Avx512Kernel kernel;
    return convertBlocks(kernel, in, n, out, outRoom, context, state);
}

}  // namespace zuntconv::kernels

#include "text/kernels/target_end.hpp"

#endif
