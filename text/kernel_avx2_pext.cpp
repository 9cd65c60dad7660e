// SPDX-License-Identifier: MIT
// The AVX2 kernel for processors with a fast pext (BMI2): AVX2 compares, and
// each 8 bytes packed by one pext under the compare's own byte mask.
#include "kernel_entries.hpp"

#if defined(ZUNTCONV_X86_KERNELS)

#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

// Not BMI1: with it GCC writes the insertion loop with blsi and blsr, and
// short records took 15% longer on AMD Zen 5 for a few instructions fewer.
#define ZUNTCONV_KERNEL_TARGET "avx2,bmi2,popcnt,pclmul"
#include "kernel_target.hpp"
//
#include "kernel_avx2.hpp"
#include "kernel_clmul.hpp"
#include "kernel_driver.hpp"
#include "kernel_shuffle.hpp"
#include "little_endian.hpp"

namespace zuntconv::kernels {

namespace {

struct Avx2PextKernel {
    // 0xff for each kept byte of the last block classified.
    alignas(32) std::uint64_t keptBytes[8] = {};

    static void copy32(char* out, const char* from) { Avx2Bytes::copy32(out, from); }

    [[gnu::always_inline]] Masks classify(const char* p) {
        __m256i kept[2];
        const Masks m = Avx2Bytes(p).classify(kept);
        _mm256_store_si256(reinterpret_cast<__m256i*>(keptBytes), kept[0]);
        _mm256_store_si256(reinterpret_cast<__m256i*>(keptBytes + 4), kept[1]);
        return m;
    }

    [[gnu::always_inline]] std::size_t compact(const char* p, std::uint64_t keep, char* out) const {
        for (unsigned g = 0; g < 8; ++g) {
            std::uint64_t word = 0;
            std::memcpy(&word, p + 8 * g, 8);
            const std::uint64_t packed = littleEndian(_pext_u64(littleEndian(word), keptBytes[g]));
            // Each group's place from the kept bytes in front of it, with no
            // chain of sums from group to group.
            std::memcpy(out + __builtin_popcountll(_bzhi_u64(keep, 8 * g)), &packed, 8);
        }
        return static_cast<std::size_t>(__builtin_popcountll(keep));
    }

    // compact with a "0" in place of each byte of `zerosAt`, which are kept.
    std::size_t compactWithZerosInPlace(const char* p, std::uint64_t keep, std::uint64_t zerosAt, char* out) {
        const Avx2Bytes bytes(p);
        const __m256i zero = key(compareKeys.zero);
        const __m256i halves[2] = {bytes.low, bytes.high};
        alignas(32) char copy[64];
        for (std::size_t h = 0; h < 2; ++h) {
            const __m256i at = Avx2Bytes::byteMask(static_cast<std::uint32_t>(zerosAt >> (32 * h)));
            auto* kept = reinterpret_cast<__m256i*>(keptBytes + 4 * h);
            _mm256_store_si256(reinterpret_cast<__m256i*>(copy + 32 * h),
                               _mm256_blendv_epi8(halves[h], zero, at));
            _mm256_store_si256(kept, _mm256_or_si256(_mm256_load_si256(kept), at));
        }
        return compact(copy, keep, out);
    }

    static std::size_t compactWithZeros(const char* p, std::uint64_t keep, std::uint64_t zeros, char* out) {
        return compactWithZerosByClmul(p, keep, zeros, out);
    }
};

}  // namespace

KernelResult convertAvx2Pext(const char* in, std::size_t n, char* out, std::size_t outRoom,
                             const RunContext& ctx, LineState& state) {
    Avx2PextKernel kernel;
    return convertBlocks(kernel, in, n, out, outRoom, ctx, state);
}

}  // namespace zuntconv::kernels

#include "kernel_target_end.hpp"

#endif
