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

    [[nodiscard]] Masks classify() const {
        Masks m;
        m.dropped = equal('"') | equal(' ');
        m.comma = equal(',');
        m.slash = equal('/');
        m.cr = equal('\r');
        m.lf = equal('\n');
        m.ctrlZ = equal('\x1a');
        return m;
    }
};

}  // namespace
}  // namespace zuntconv::bulk
