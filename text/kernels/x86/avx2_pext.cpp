// SPDX-License-Identifier: MIT
// The AVX2 kernel for processors with a fast pext (BMI2): AVX2 compares,
// each 8 bytes packed by one pext, and the places of a block's insertion
// points in its packed bytes taken by one more.
#if defined(__x86_64__)

#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#define ZUNTCONV_KERNEL_TARGET "avx2,bmi,bmi2,popcnt,pclmul"
#include "text/kernels/target_begin.hpp"
//
#include "text/kernels/generic/loop.hpp"
#include "text/kernels/x86/avx2.hpp"
#include "text/kernels/x86/clmul.hpp"

namespace zuntconv::kernels {

namespace {

struct Avx2PextKernel {
    static constexpr Offers offers{
        .count = true, .lowest = true, .copy32 = true, .extract = true, .compactDroppedAsZeros = true};

    // A year whose month the table has not written out of line.
    static constexpr bool yearRuleOutOfLine = true;

    static void copy32(char* out, const char* from) { Avx2Bytes::copy32(out, from); }
    static std::uint64_t extract(std::uint64_t bits, std::uint64_t mask) { return _pext_u64(bits, mask); }

    static std::size_t lowest(std::uint64_t bits) { return lowestBit(bits); }
    static std::size_t count(std::uint64_t bits) { return bitCount(bits); }

    [[gnu::always_inline]] static Masks classify(const char* p) { return Avx2Bytes(p).classify(); }

    [[gnu::always_inline]] static std::size_t compact(const char* p, std::uint64_t keep, char* out) {
        // Each 8 bytes packed under the byte mask of their bits of `keep`.
        alignas(32) std::uint64_t keptBytes[8];
        const Avx2Bytes kept = Avx2Bytes::byteMasks(keep);
        _mm256_store_si256(reinterpret_cast<__m256i*>(keptBytes), kept.low);
        _mm256_store_si256(reinterpret_cast<__m256i*>(keptBytes + 4), kept.high);
        for (std::size_t g = 0; g < 8; ++g) {
            // The bytes loaded, and the mask read by pext itself: GCC would
            // take both back out of the vector registers they were stored
            // from, one or two moves more for each.
            std::uint64_t word = 0;
            asm("mov %1, %0" : "=r"(word) : "m"(*reinterpret_cast<const char(*)[8]>(p + 8 * g)));
            std::uint64_t packed = 0;
            asm("pext %2, %1, %0" : "=r"(packed) : "r"(word), "m"(keptBytes[g]));
            // Each group's place from the kept bytes in front of it, with no
            // chain of sums from group to group.
            std::memcpy(out + __builtin_popcountll(_bzhi_u64(keep, static_cast<unsigned>(8 * g))), &packed,
                        8);
        }
        return bitCount(keep);
    }

    static std::size_t compactDroppedAsZeros(const char* p, std::uint64_t keep, char* out) {
        const Avx2Bytes with = Avx2Bytes(p).withDroppedAsZeros();
        alignas(32) char copy[64];
        _mm256_store_si256(reinterpret_cast<__m256i*>(copy), with.low);
        _mm256_store_si256(reinterpret_cast<__m256i*>(copy + 32), with.high);
        return compact(copy, keep, out);
    }

    static std::size_t compactWithZeros(const char* p, std::uint64_t keep, std::uint64_t zeros, char* out) {
        return compactWithZerosByClmul(p, keep, zeros, out);
    }
};

}  // namespace

KernelResult convertAvx2Pext(const char* in, std::size_t n, char* out, std::size_t outRoom,
                             const RunContext& context, LineState& state) {
    Avx2PextKernel kernel;
    return convertBlocks(kernel, in, n, out, outRoom, context, state);
}

}  // namespace zuntconv::kernels

#include "text/kernels/target_end.hpp"

#endif
