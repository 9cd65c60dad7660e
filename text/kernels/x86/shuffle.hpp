// SPDX-License-Identifier: MIT
// Packing a block's kept bytes by byte shuffles, each packing two groups of
// 8 bytes, for the kernels that have no fast pext, and with "0"s in by the
// same shuffles, or by one per 8 bytes where a block keeps every byte, for
// all three SIMD kernels; and the bit count they share.
// Included inside a kernel's target region.
#pragma once

#include <immintrin.h>

#include <array>
#include <cstddef>
#include <cstdint>

#include "text/kernels/generic/pack_table.hpp"

namespace zuntconv::kernels {
namespace {

// The set bits of `bits`, for the SIMD kernels' packing and their points'
// places. Written out: GCC clears the result before each popcnt, for
// processors on which it would wait for the register's old value, one
// instruction more for every count (two per 8 bytes packed with "0"s).
inline std::size_t bitCount(std::uint64_t bits) {
    std::size_t n = 0;
    asm("popcnt %1, %0" : "=r"(n) : "r"(bits) : "cc");
    return n;
}

// The shuffle that packs two groups of 8 by `low` and `high`, the masks of
// the bytes to keep in each: both halves loaded from the pack table as they
// stand.
inline __m128i pairControl(unsigned low, unsigned high) {
    return _mm_castps_si128(
        _mm_loadh_pi(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(&packTable[low]))),
                     reinterpret_cast<const __m64*>(&packTable[highHalf + high])));
}

// Stores two packed groups, the first `lowCount` bytes long: the high half
// stored as it stands (movhps), with no move down first.
inline void storePair(__m128i packed, std::size_t lowCount, char* out) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), packed);
    _mm_storeh_pi(reinterpret_cast<__m64*>(out + lowCount), _mm_castsi128_ps(packed));
}

// Packs 16 bytes as two groups of 8, by the masks of the bytes to keep in
// each, with one shuffle; returns how many bytes it kept.
inline std::size_t packPair(__m128i v, unsigned low, unsigned high, char* out) {
    const std::size_t lowCount = bitCount(low);
    storePair(_mm_shuffle_epi8(v, pairControl(low, high)), lowCount, out);
    return lowCount + bitCount(high);
}

// The mask of group g (of 8 bytes) in `keep`.
inline unsigned groupOf(std::uint64_t keep, std::size_t g) {
    return static_cast<unsigned>((keep >> (8 * g)) & 0xffU);
}

// compactByShuffle for 64 bytes held in four 16-byte lanes.
inline std::size_t compactLanes(const __m128i (&lanes)[4], std::uint64_t keep, char* out) {
    std::size_t k = 0;
    for (std::size_t lane = 0; lane < 4; ++lane) {
        k += packPair(lanes[lane], groupOf(keep, 2 * lane), groupOf(keep, 2 * lane + 1), out + k);
    }
    return k;
}

inline std::size_t compactByShuffle(const char* p, std::uint64_t keep, char* out) {
    __m128i lanes[4];
    for (std::size_t lane = 0; lane < 4; ++lane) {
        lanes[lane] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * lane));
    }
    return compactLanes(lanes, keep, out);
}

// For each mask of 8 bytes that get a "0" in front: the shuffle of those 8
// bytes, followed by 8 "0"s (index 8), that puts the "0"s in.
struct alignas(16) ExpandControl {
    std::uint8_t index[16];
};
constexpr std::array<ExpandControl, 256> expandTable = [] {
    std::array<ExpandControl, 256> table{};
    for (unsigned zeros = 0; zeros < 256; ++zeros) {
        unsigned k = 0;
        for (unsigned j = 0; j < 8; ++j) {
            if ((zeros & (1U << j)) != 0) {
                table[zeros].index[k++] = 8;
            }
            table[zeros].index[k++] = static_cast<std::uint8_t>(j);
        }
        for (; k < 16; ++k) {
            table[zeros].index[k] = 0x80;
        }
    }
    return table;
}();

// A block's 64 bytes with a "0" in front of each byte of `zeros`, for a
// block that keeps every byte (most of a long record's, with its empty
// fields): each 8 bytes, with 8 "0"s behind them, take one shuffle by the
// table entry of their mask of zeros, and no masks are spread. Packed with
// "0"s as any other block, long records took 15 to 23% more instructions
// and 30% more time.
inline std::size_t expandWithZeros(const char* p, std::uint64_t zeros, char* out) {
    const __m128i zeroChars = _mm_set1_epi8('0');
    std::size_t k = 0;
    for (std::size_t g = 0; g < 8; ++g) {
        const __m128i v =
            _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 8 * g)), zeroChars);
        const unsigned mask = groupOf(zeros, g);
        const __m128i control = _mm_load_si128(reinterpret_cast<const __m128i*>(expandTable[mask].index));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), _mm_shuffle_epi8(v, control));
        k += 8 + bitCount(mask);
    }
    return k;
}

// Packs 8 bytes interleaved with "0"s ("0", b0, "0", b1, ...) by `low` and
// `high`, the first and last 8 of the 16 positions to keep, as packPair
// does. Not by a call of packPair: GCC then orders the eight groups' loads
// and stores otherwise, which is slower for the same instructions.
inline std::size_t packInterleaved(const char* p, unsigned low, unsigned high, char* out) {
    const __m128i v =
        _mm_unpacklo_epi8(_mm_set1_epi8('0'), _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
    const __m128i packed = _mm_shuffle_epi8(v, pairControl(low, high));
    const std::size_t lowCount = bitCount(low);
    storePair(packed, lowCount, out);
    return lowCount + bitCount(high);
}

// Packs the kept bytes with a "0" in front of some, by the bits of keep and
// of zeros each spread to every other bit (bit i to bit 2i of 128): bit
// 2i + 1 of their masks keeps byte i and bit 2i puts a "0" in front of it.
// Each group's two mask bytes are read from the stored masks as it needs
// them: shifting them out of registers took more.
inline std::size_t compactInterleaved(const char* p, __m128i keepSpread, __m128i zerosSpread, char* out) {
    alignas(16) std::uint8_t masks[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(masks),
                    _mm_or_si128(_mm_slli_epi64(keepSpread, 1), zerosSpread));
    std::size_t k = 0;
    for (std::size_t g = 0; g < 8; ++g) {
        k += packInterleaved(p + 8 * g, masks[2 * g], masks[2 * g + 1], out + k);
    }
    return k;
}

// Packs the kept bytes with a "0" in front of each byte of `zeros`. The
// masks' bits are spread for the whole block at once, four at a time by a
// shuffle of a table of the 16 nibbles spread to every other bit. A block
// that keeps every byte has them put in by expandWithZeros.
inline std::size_t compactWithZerosByShuffle(const char* p, std::uint64_t keep, std::uint64_t zeros,
                                             char* out) {
    if (~keep == 0) {
        return expandWithZeros(p, zeros, out);
    }
    const __m128i spreadNibble = _mm_setr_epi8(0x00, 0x01, 0x04, 0x05, 0x10, 0x11, 0x14, 0x15, 0x40, 0x41,
                                               0x44, 0x45, 0x50, 0x51, 0x54, 0x55);
    const __m128i nibble = _mm_set1_epi8(0x0f);
    // keep's bytes, then zeros'.
    const __m128i both = _mm_unpacklo_epi64(_mm_cvtsi64_si128(static_cast<long long>(keep)),
                                            _mm_cvtsi64_si128(static_cast<long long>(zeros)));
    const __m128i low = _mm_shuffle_epi8(spreadNibble, _mm_and_si128(both, nibble));
    const __m128i high = _mm_shuffle_epi8(spreadNibble, _mm_and_si128(_mm_srli_epi16(both, 4), nibble));
    // Each byte's bits spread over 16, for keep and for zeros.
    return compactInterleaved(p, _mm_unpacklo_epi8(low, high), _mm_unpackhi_epi8(low, high), out);
}

}  // namespace
}  // namespace zuntconv::kernels
