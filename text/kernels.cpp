// SPDX-License-Identifier: MIT
#include "kernels.hpp"

#include <array>
#include <cstdint>
#include <cstring>

#include "cpu.hpp"
#include "little_endian.hpp"

// The SSSE3 form on x86-64 only, as the bulk kernels (text/bulk_kernels.hpp);
// elsewhere the scalar form.
#if defined(__x86_64__)
#include <immintrin.h>
#define ZUNTCONV_HAVE_SSSE3_KERNEL 1
#endif

namespace zuntconv::kernels {

char* cleanFillScalar(const char* in, std::size_t n, char* out) {
    bool previousComma = false;
    for (std::size_t i = 0; i < n; ++i) {
        const char c = in[i];
        const bool keep = (c != '"') & (c != ' ');
        const bool comma = c == ',';
        *out = '0';
        out += static_cast<std::size_t>(previousComma & comma);
        *out = c;
        out += static_cast<std::size_t>(keep);
        // A dropped byte leaves the comma state as it was.
        previousComma = comma | (previousComma & !keep);
    }
    if (previousComma) {
        *out++ = '0';
    }
    return out;
}

#if defined(ZUNTCONV_HAVE_SSSE3_KERNEL)

namespace {

// For each mask of dropped bytes among 8: the shuffle that packs the kept
// ones to the front (0x80 makes a zero byte).
constexpr std::array<std::array<std::uint8_t, 16>, 256> compactTable = [] {
    std::array<std::array<std::uint8_t, 16>, 256> table{};
    for (unsigned drop = 0; drop < 256; ++drop) {
        unsigned k = 0;
        for (unsigned j = 0; j < 8; ++j) {
            if ((drop & (1U << j)) == 0) {
                table[drop][k++] = static_cast<std::uint8_t>(j);
            }
        }
        for (; k < 16; ++k) {
            table[drop][k] = 0x80;
        }
    }
    return table;
}();

// The lane of the packed vector that holds the "0" to insert.
constexpr std::uint8_t zeroLane = 15;

// For each mask of packed positions that get a "0" in front: the shuffle that
// spreads up to 8 packed bytes into up to 16.
constexpr std::array<std::array<std::uint8_t, 16>, 256> expandTable = [] {
    std::array<std::array<std::uint8_t, 16>, 256> table{};
    for (unsigned insert = 0; insert < 256; ++insert) {
        unsigned k = 0;
        for (unsigned j = 0; j < 8; ++j) {
            if ((insert & (1U << j)) != 0) {
                table[insert][k++] = zeroLane;
            }
            table[insert][k++] = static_cast<std::uint8_t>(j);
        }
    }
    return table;
}();

// Packs and spreads one group of 8 bytes whose dropped bytes are `drop`,
// storing 16 bytes at out; returns the new end.
__attribute__((target("ssse3,popcnt"), always_inline)) inline char* cleanFillGroup(__m128i v, unsigned drop,
                                                                                   unsigned& previousComma,
                                                                                   char* out) {
    const __m128i comma = _mm_set1_epi8(',');
    const __m128i zeroInLane = _mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, '0');
    const auto kept = static_cast<unsigned>(8 - __builtin_popcount(drop));
    const __m128i packed = _mm_or_si128(
        _mm_shuffle_epi8(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(compactTable[drop].data()))),
        zeroInLane);
    // Commas among the packed bytes; lane 15 holds '0' and the lanes past the
    // kept ones are zero, so only real commas show.
    const auto commas = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(packed, comma)) & 0xff);
    const unsigned insert = commas & ((commas << 1U) | previousComma) & 0xffU;
    const __m128i spread = _mm_shuffle_epi8(
        packed, _mm_loadu_si128(reinterpret_cast<const __m128i*>(expandTable[insert].data())));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), spread);
    if (kept != 0) {
        previousComma = (commas >> (kept - 1)) & 1U;
    }
    return out + kept + static_cast<unsigned>(__builtin_popcount(insert));
}

__attribute__((target("ssse3,popcnt"))) unsigned dropMask(__m128i v) {
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i blank = _mm_set1_epi8(' ');
    return static_cast<unsigned>(
        _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, blank))));
}

__attribute__((target("ssse3,popcnt"))) char* cleanFillSsse3(const char* in, std::size_t n, char* out) {
    unsigned previousComma = 0;
    std::size_t i = 0;
    for (; n - i >= 16; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        const unsigned drop = dropMask(v);
        out = cleanFillGroup(v, drop & 0xffU, previousComma, out);
        out = cleanFillGroup(_mm_srli_si128(v, 8), drop >> 8U, previousComma, out);
    }
    if (n - i >= 8) {
        const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + i));
        out = cleanFillGroup(v, dropMask(v) & 0xffU, previousComma, out);
        i += 8;
    }
    if (i < n) {
        // The last 1 to 7 bytes, gathered with overlapping loads (a copy
        // through memory would stall the vector load), the rest of the group
        // counted as dropped.
        const std::size_t left = n - i;
        const char* p = in + i;
        std::uint64_t bytes = 0;
        if (n >= 8) {
            // The 8 bytes ending at the end, shifted down past those already done.
            std::memcpy(&bytes, in + n - 8, 8);
            bytes = littleEndian(bytes) >> (8 * (8 - left));
        } else if (left >= 4) {
            std::uint32_t low = 0;
            std::uint32_t high = 0;
            std::memcpy(&low, p, 4);
            std::memcpy(&high, p + left - 4, 4);
            bytes = littleEndian(low) | (std::uint64_t{littleEndian(high)} << (8 * (left - 4)));
        } else {
            const auto byte = [](char c) { return std::uint64_t{static_cast<unsigned char>(c)}; };
            bytes = byte(p[0]) | (byte(p[left / 2]) << (8 * (left / 2))) |
                    (byte(p[left - 1]) << (8 * (left - 1)));
        }
        const __m128i v = _mm_cvtsi64_si128(static_cast<long long>(bytes));
        const unsigned padding = 0xffU & ~((1U << left) - 1U);
        out = cleanFillGroup(v, (dropMask(v) & 0xffU) | padding, previousComma, out);
    }
    if (previousComma != 0) {
        *out++ = '0';
    }
    return out;
}

// At most 16 bytes, with 16 readable at `in`: one load, the bytes past n
// counted as dropped, and no tail to gather.
__attribute__((target("ssse3,popcnt"))) char* cleanFillShortSsse3(const char* in, std::size_t n, char* out) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    const unsigned valid = (1U << n) - 1U;
    const unsigned drop = dropMask(v) | (~valid & 0xffffU);
    unsigned previousComma = 0;
    out = cleanFillGroup(v, drop & 0xffU, previousComma, out);
    if (n > 8) {
        out = cleanFillGroup(_mm_srli_si128(v, 8), drop >> 8U, previousComma, out);
    }
    if (previousComma != 0) {
        *out++ = '0';
    }
    return out;
}

const bool useSsse3 = cpu::has(cpu::ssse3 | cpu::popcnt);

}  // namespace

char* cleanFillInto(const char* in, std::size_t n, char* out) {
    return useSsse3 ? cleanFillSsse3(in, n, out) : cleanFillScalar(in, n, out);
}

char* cleanFillShort(const char* in, std::size_t n, std::size_t readable, char* out) {
    if (useSsse3 && n < 16 && readable >= 16) {
        return cleanFillShortSsse3(in, n, out);
    }
    return cleanFillInto(in, n, out);
}

#else

char* cleanFillInto(const char* in, std::size_t n, char* out) {
    return cleanFillScalar(in, n, out);
}

char* cleanFillShort(const char* in, std::size_t n, std::size_t, char* out) {
    return cleanFillScalar(in, n, out);
}

#endif

}  // namespace zuntconv::kernels
