// SPDX-License-Identifier: MIT
// The AVX2 classification shared by both AVX2 kernels: two 32-byte compares
// per byte of interest. Included inside a kernel's target region.
#pragma once

#include <immintrin.h>

#include <cstdint>

#include "bulk_driver.hpp"

namespace zuntconv::bulk {
namespace {

struct Avx2Bytes {
    __m256i low;
    __m256i high;

    explicit Avx2Bytes(const char* p)
        : low(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p))),
          high(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32))) {}

    static std::uint64_t bits(__m256i low, __m256i high) {
        return std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(low))} |
               (std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(high))} << 32U);
    }
    [[nodiscard]] std::uint64_t equal(char c) const {
        const __m256i key = _mm256_set1_epi8(c);
        return bits(_mm256_cmpeq_epi8(low, key), _mm256_cmpeq_epi8(high, key));
    }

    // '"' (0x22) and ' ' (0x20) are the only bytes that are 0x22 with bit 1 set.
    [[nodiscard]] std::uint64_t droppedBits() const {
        const __m256i bit1 = _mm256_set1_epi8(0x02);
        const __m256i key = _mm256_set1_epi8(0x22);
        return bits(_mm256_cmpeq_epi8(_mm256_or_si256(low, bit1), key),
                    _mm256_cmpeq_epi8(_mm256_or_si256(high, bit1), key));
    }

    // A Ctrl-Z is rare: tested for first, its bits taken only when there is one.
    [[nodiscard]] std::uint64_t ctrlZBits() const {
        const __m256i key = _mm256_set1_epi8('\x1a');
        const __m256i any = _mm256_or_si256(_mm256_cmpeq_epi8(low, key), _mm256_cmpeq_epi8(high, key));
        if (__builtin_expect(_mm256_testz_si256(any, any) != 0, 1)) {
            return 0;
        }
        return equal('\x1a');
    }

    [[nodiscard]] Masks classify() const {
        Masks m;
        m.dropped = droppedBits();
        m.comma = equal(',');
        m.slash = equal('/');
        m.cr = equal('\r');
        m.lf = equal('\n');
        m.ctrlZ = ctrlZBits();
        return m;
    }
};

}  // namespace
}  // namespace zuntconv::bulk
