// SPDX-License-Identifier: MIT
// The ARM kernel: Advanced SIMD, which every arm64 processor has and many
// 32-bit ARM processors (armhf) have as NEON, where this file is built for
// NEON and chosen only on a processor that has it. A block loaded by ld4,
// its compares' bits gathered by shifts with insert and one narrowing per
// mask (on arm64 one unzip per two masks); each 8 bytes packed by one table lookup (tbl) whose control comes
// from a table by their mask of kept bytes, and the places of the eight
// groups from one count of bits per byte (cnt) and one multiply, with no
// chain of sums. The "0"s of a block that keeps every byte (most of a long
// record's) go in by one tbx per 8 bytes, those of any other block by
// packing the bytes interleaved with "0"s. Its lanes are taken as 64-bit
// words byte 0 lowest, as a little-endian machine's are.
#include "text/kernels/cpu.hpp"

#if defined(ZUNTCONV_NEON_KERNEL)

#include <arm_neon.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__arm__)
#define ZUNTCONV_KERNEL_TARGET "fpu=neon"
#include "text/kernels/target_begin.hpp"
#endif

#include "text/kernels/generic/loop.hpp"
#include "text/kernels/generic/pack_table.hpp"

namespace zuntconv::kernels {

namespace {

#if defined(__aarch64__)
// Lookups in a table of 16 bytes, one register: out-of-range indices give 0
// (lookup) or leave `fallback`'s byte (lookupOr).
inline uint8x8_t lookup(uint8x16_t table, uint8x8_t index) {
    return vqtbl1_u8(table, index);
}
inline uint8x16_t lookupOr(uint8x16_t fallback, uint8x16_t table, uint8x16_t index) {
    return vqtbx1q_u8(fallback, table, index);
}
// The low and the high 8 bytes of `a` and `b`, interleaved (a0, b0, a1, ...).
inline uint8x16_t zipLow(uint8x16_t a, uint8x16_t b) {
    return vzip1q_u8(a, b);
}
inline uint8x16_t zipHigh(uint8x16_t a, uint8x16_t b) {
    return vzip2q_u8(a, b);
}
#else
// 32-bit ARM looks up 8 indices at a time, in a table of two d registers,
// the halves of the q register.
inline uint8x8x2_t halves(uint8x16_t table) {
    return {{vget_low_u8(table), vget_high_u8(table)}};
}
inline uint8x8_t lookup(uint8x16_t table, uint8x8_t index) {
    return vtbl2_u8(halves(table), index);
}
inline uint8x16_t lookupOr(uint8x16_t fallback, uint8x16_t table, uint8x16_t index) {
    const uint8x8x2_t both = halves(table);
    return vcombine_u8(vtbx2_u8(vget_low_u8(fallback), both, vget_low_u8(index)),
                       vtbx2_u8(vget_high_u8(fallback), both, vget_high_u8(index)));
}
inline uint8x16_t zipLow(uint8x16_t a, uint8x16_t b) {
    return vzipq_u8(a, b).val[0];
}
inline uint8x16_t zipHigh(uint8x16_t a, uint8x16_t b) {
    return vzipq_u8(a, b).val[1];
}
#endif

// For each mask of the "0"s among 8 kept bytes: the tbx control, over the
// 16 bytes that hold the group, that puts a "0" in front of each byte of the
// mask (index 16, out of the register, leaves the "0" already there); then
// the same for the high 8 bytes of the 16.
struct alignas(16) Control {
    std::uint8_t index[16];
};
constexpr std::array<Control, 2 * highHalf> zerosTable = [] {
    std::array<Control, 2 * highHalf> table{};
    for (unsigned zeros = 0; zeros < highHalf; ++zeros) {
        for (unsigned half = 0; half < 2; ++half) {
            Control& c = table[half * highHalf + zeros];
            unsigned k = 0;
            for (unsigned j = 0; j < 8; ++j) {
                if ((zeros & (1U << j)) != 0) {
                    c.index[k++] = 16;
                }
                c.index[k++] = static_cast<std::uint8_t>(j + 8 * half);
            }
            while (k < 16) {
                c.index[k++] = 16;
            }
        }
    }
    return table;
}();

constexpr std::uint64_t eachByte = 0x0101010101010101ULL;

// The dropped bytes lie in ' ' to '/', the 16 bytes one tbx looks up.
constexpr char dropFirst = ' ';
constexpr bool droppedWithinTheTable = [] {
    for (int c = -128; c < 128; ++c) {
        if (isDropped(static_cast<char>(c)) && (c < dropFirst || c >= dropFirst + 16)) {
            return false;
        }
    }
    return true;
}();
static_assert(droppedWithinTheTable);

// 8 of those 16 bytes from `from` on, each dropped one as "0".
constexpr std::uint64_t droppedAsZeroBytes(unsigned from) {
    std::uint64_t word = 0;
    for (unsigned j = 0; j < 8; ++j) {
        const char c = static_cast<char>(dropFirst + from + j);
        word |= std::uint64_t{static_cast<unsigned char>(isDropped(c) ? '0' : c)} << (8 * j);
    }
    return word;
}

// The place of each of 8 groups in the packed bytes, in the bytes of the
// result (byte 0 is 0), from the count of `bits` in each group: the counts
// in front of each, summed by one multiply by `bytes` (eachByte).
// `total`: all the counts.
inline std::uint64_t placesOf(std::uint64_t counts, std::uint64_t bytes, std::uint64_t& total) {
    const std::uint64_t sums = counts * bytes;  // byte g: the counts of groups 0 to g
    total = sums >> 56U;
    return sums << 8U;
}

inline std::uint64_t countsOf(std::uint64_t bits) {
    return vget_lane_u64(vreinterpret_u64_u8(vcnt_u8(vcreate_u8(bits))), 0);
}

inline std::size_t byteOf(std::uint64_t word, std::size_t i) {
    return static_cast<std::size_t>((word >> (8 * i)) & 0xffU);
}

// Entry `index` of a table of controls, by one load with the index scaled:
// GCC takes two or three instructions for it.
inline uint8x16_t controlAt(const Control* table, std::size_t index) {
#if defined(__aarch64__)
    uint8x16_t control;
    asm("ldr %q0, [%1, %2, lsl #4]" : "=w"(control) : "r"(table), "r"(index), "m"(*table));
    return control;
#else
    return vld1q_u8(table[index].index);
#endif
}

#if defined(__aarch64__)
// The steps that gather the compare results t0 to t3 and u0 to u3 of 64
// bytes loaded by ld4 into two masks, m and n (NeonKernel::equal2 says how):
// the four flags of each into the high half of each byte of t3 and u3, the
// even bytes of both side by side in t0 and the odd ones in t1, and each
// even byte's flags shifted in under its odd one's.
#define ZUNTCONV_NEON_GATHER2                  \
    "sri %[t1].16b, %[t0].16b, #1\n\t"         \
    "sri %[t3].16b, %[t2].16b, #1\n\t"         \
    "sri %[u1].16b, %[u0].16b, #1\n\t"         \
    "sri %[u3].16b, %[u2].16b, #1\n\t"         \
    "sri %[t3].16b, %[t1].16b, #2\n\t"         \
    "sri %[u3].16b, %[u1].16b, #2\n\t"         \
    "uzp1 %[t0].16b, %[t3].16b, %[u3].16b\n\t" \
    "uzp2 %[t1].16b, %[t3].16b, %[u3].16b\n\t" \
    "sri %[t1].16b, %[t0].16b, #4\n\t"         \
    "fmov %[m], %d[t1]\n\t"                    \
    "mov %[n], %[t1].d[1]"
// Their outputs: the masks, first and second, and the eight registers.
#define ZUNTCONV_NEON_GATHER2_OUTPUTS                                                                   \
    :[m] "=r"(first), [n] "=r"(second), [t0] "=&w"(t0), [t1] "=&w"(t1), [t2] "=&w"(t2), [t3] "=&w"(t3), \
        [u0] "=&w"(u0), [u1] "=&w"(u1), [u2] "=&w"(u2), [u3] "=&w"(u3)

// Two masks gathered together.
struct MaskPair {
    std::uint64_t first;
    std::uint64_t second;
};
#endif

struct NeonKernel {
    // The loop's own count, lowest bit and copies serve; there is no fast
    // bit extract. Its own "0"s in place of dropped bytes, by one tbx.
    static constexpr Offers offers{
        .count = false, .lowest = false, .copy32 = false, .extract = false, .compactDroppedAsZeros = true};
    // A count of bits takes four instructions, more than a line end's add.
    static constexpr bool linesCountedAtEnds = true;

    // The classification's keys and the packing's constants, made once per
    // call and hidden from the compiler, which would otherwise make each
    // again in every block.
    uint8x16_t commaKey = vdupq_n_u8(',');
    uint8x16_t slashKey = vdupq_n_u8('/');
    uint8x16_t crKey = vdupq_n_u8(lineEnds::cr);
    uint8x16_t lfKey = vdupq_n_u8(lineEnds::lf);
    uint8x16_t ctrlZKey = vdupq_n_u8(lineEnds::ctrlZ);
    uint8x16_t droppedFoldKey = vdupq_n_u8(droppedFold);
    uint8x16_t droppedKey = vdupq_n_u8(droppedMatch);
    uint8x16_t zero = vdupq_n_u8('0');
    uint8x16_t tableFirst = vdupq_n_u8(dropFirst);
    // The bytes from ' ' to '/', with "0" in place of each dropped one.
    uint8x16_t droppedAsZero =
        vcombine_u8(vcreate_u8(droppedAsZeroBytes(0)), vcreate_u8(droppedAsZeroBytes(8)));
    std::uint64_t bytes = eachByte;
    const std::uint64_t* packLow = packTable.data();
    const std::uint64_t* packHigh = packTable.data() + highHalf;

    NeonKernel() {
        asm(""
            : "+w"(commaKey), "+w"(slashKey), "+w"(crKey), "+w"(lfKey), "+w"(ctrlZKey), "+w"(droppedFoldKey),
              "+w"(droppedKey), "+w"(zero), "+w"(tableFirst), "+w"(droppedAsZero));
        asm("" : "+r"(bytes), "+r"(packLow), "+r"(packHigh));
    }

    // The masks of compare results over 64 bytes loaded by ld4 (register L
    // lane j holds byte 4j + L): the four flags of each j are put side by
    // side in the high half of its byte by shifts with insert, and each two
    // bytes' halves narrowed into one, which puts the flag of byte 4j + L at
    // bit 4j + L.
#if defined(__aarch64__)
    // On arm64 each two masks are one piece of assembly: GCC copies compare
    // results to other registers before the shifts with insert, which write
    // their first operand, some 5 moves a block; and two masks' nibbles are
    // put together by one unzip, where one mask's took a shift and a
    // narrowing of its own.
    static MaskPair equal2(const uint8x16x4_t& v, uint8x16_t key, uint8x16_t otherKey) {
        std::uint64_t first;
        std::uint64_t second;
        uint8x16_t t0;
        uint8x16_t t1;
        uint8x16_t t2;
        uint8x16_t t3;
        uint8x16_t u0;
        uint8x16_t u1;
        uint8x16_t u2;
        uint8x16_t u3;
        asm("cmeq %[t0].16b, %[v0].16b, %[k].16b\n\t"
            "cmeq %[t1].16b, %[v1].16b, %[k].16b\n\t"
            "cmeq %[t2].16b, %[v2].16b, %[k].16b\n\t"
            "cmeq %[t3].16b, %[v3].16b, %[k].16b\n\t"
            "cmeq %[u0].16b, %[v0].16b, %[l].16b\n\t"
            "cmeq %[u1].16b, %[v1].16b, %[l].16b\n\t"
            "cmeq %[u2].16b, %[v2].16b, %[l].16b\n\t"
            "cmeq %[u3].16b, %[v3].16b, %[l].16b\n\t" ZUNTCONV_NEON_GATHER2 ZUNTCONV_NEON_GATHER2_OUTPUTS
            : [v0] "w"(v.val[0]), [v1] "w"(v.val[1]), [v2] "w"(v.val[2]), [v3] "w"(v.val[3]), [k] "w"(key),
              [l] "w"(otherKey));
        return {first, second};
    }
    // The dropped bytes' mask (the rule's one compare) and another key's.
    [[nodiscard]] MaskPair droppedAndEqual(const uint8x16x4_t& v, uint8x16_t key) const {
        std::uint64_t first;
        std::uint64_t second;
        uint8x16_t t0;
        uint8x16_t t1;
        uint8x16_t t2;
        uint8x16_t t3;
        uint8x16_t u0;
        uint8x16_t u1;
        uint8x16_t u2;
        uint8x16_t u3;
        asm("orr %[t0].16b, %[v0].16b, %[f].16b\n\t"
            "orr %[t1].16b, %[v1].16b, %[f].16b\n\t"
            "orr %[t2].16b, %[v2].16b, %[f].16b\n\t"
            "orr %[t3].16b, %[v3].16b, %[f].16b\n\t"
            "cmeq %[t0].16b, %[t0].16b, %[k].16b\n\t"
            "cmeq %[t1].16b, %[t1].16b, %[k].16b\n\t"
            "cmeq %[t2].16b, %[t2].16b, %[k].16b\n\t"
            "cmeq %[t3].16b, %[t3].16b, %[k].16b\n\t"
            "cmeq %[u0].16b, %[v0].16b, %[l].16b\n\t"
            "cmeq %[u1].16b, %[v1].16b, %[l].16b\n\t"
            "cmeq %[u2].16b, %[v2].16b, %[l].16b\n\t"
            "cmeq %[u3].16b, %[v3].16b, %[l].16b\n\t" ZUNTCONV_NEON_GATHER2 ZUNTCONV_NEON_GATHER2_OUTPUTS
            : [v0] "w"(v.val[0]), [v1] "w"(v.val[1]), [v2] "w"(v.val[2]), [v3] "w"(v.val[3]),
              [f] "w"(droppedFoldKey), [k] "w"(droppedKey), [l] "w"(key));
        return {first, second};
    }
#else
    // The mask of four registers' compare results.
    static std::uint64_t maskOf(uint8x16_t c0, uint8x16_t c1, uint8x16_t c2, uint8x16_t c3) {
        const uint8x16_t low = vsriq_n_u8(c1, c0, 1);
        const uint8x16_t high = vsriq_n_u8(c3, c2, 1);
        const uint8x16_t four = vsriq_n_u8(high, low, 2);
        const uint8x16_t both = vsriq_n_u8(four, four, 4);
        std::uint64_t mask =
            vget_lane_u64(vreinterpret_u64_u8(vshrn_n_u16(vreinterpretq_u16_u8(both), 4)), 0);
        // Into a general register once: the compiler would move it again for
        // every use.
        asm("" : "+r"(mask));
        return mask;
    }
    static std::uint64_t equal(const uint8x16x4_t& v, uint8x16_t key) {
        return maskOf(vceqq_u8(v.val[0], key), vceqq_u8(v.val[1], key), vceqq_u8(v.val[2], key),
                      vceqq_u8(v.val[3], key));
    }
    // 0xff at each dropped byte, by the rule's one compare.
    [[nodiscard]] uint8x16_t droppedOf(uint8x16_t v) const {
        return vceqq_u8(vorrq_u8(v, droppedFoldKey), droppedKey);
    }
    [[nodiscard]] std::uint64_t droppedMask(const uint8x16x4_t& v) const {
        return maskOf(droppedOf(v.val[0]), droppedOf(v.val[1]), droppedOf(v.val[2]), droppedOf(v.val[3]));
    }
#endif

    [[gnu::always_inline]] Masks classify(const char* p) const {
        const uint8x16x4_t v = vld4q_u8(reinterpret_cast<const std::uint8_t*>(p));
        uint8x16_t comma = commaKey;
        uint8x16_t slash = slashKey;
        uint8x16_t cr = crKey;
        uint8x16_t lf = lfKey;
        uint8x16_t ctrlZ = ctrlZKey;
#if defined(__aarch64__)
        // The keys taken into registers together, which GCC then loads two
        // at a time, where it loaded each for its own assembly.
        asm("" : "+w"(comma), "+w"(slash), "+w"(cr), "+w"(lf), "+w"(ctrlZ));
#endif
        Masks m;
#if defined(__aarch64__)
        const MaskPair droppedComma = droppedAndEqual(v, comma);
        const MaskPair slashCr = equal2(v, slash, cr);
        const MaskPair lfCtrlZ = equal2(v, lf, ctrlZ);
        m.dropped = droppedComma.first;
        m.comma = droppedComma.second;
        m.slash = slashCr.first;
        m.cr = slashCr.second;
        m.lf = lfCtrlZ.first;
        m.ctrlZ = lfCtrlZ.second;
#else
        m.dropped = droppedMask(v);
        m.comma = equal(v, comma);
        m.slash = equal(v, slash);
        m.cr = equal(v, cr);
        m.lf = equal(v, lf);
        m.ctrlZ = equal(v, ctrlZ);
#endif
        return m;
    }

    static void load(const char* p, uint8x16_t (&v)[4]) {
        for (std::size_t i = 0; i < 4; ++i) {
            v[i] = vld1q_u8(reinterpret_cast<const std::uint8_t*>(p + 16 * i));
        }
    }

    // The kept bytes of 64 in four registers, each group of 8 packed by one
    // tbl and stored at its place.
    [[gnu::always_inline]] std::size_t compactBytes(const uint8x16_t (&v)[4], std::uint64_t keep,
                                                    char* out) const {
        std::uint64_t total = 0;
        const std::uint64_t places = placesOf(countsOf(keep), bytes, total);
        // The tables' addresses in registers of their own for the 8 groups:
        // GCC keeps the members on the stack across the loop and would load
        // them again for every group.
        const std::uint64_t* low = packLow;
        const std::uint64_t* high = packHigh;
        asm("" : "+r"(low), "+r"(high));
        for (std::size_t g = 0; g < 8; ++g) {
            const uint8x8_t control = vcreate_u8((g % 2 == 0 ? low : high)[byteOf(keep, g)]);
            vst1_u8(reinterpret_cast<std::uint8_t*>(out + byteOf(places, g)), lookup(v[g / 2], control));
        }
        return static_cast<std::size_t>(total);
    }

    std::size_t compact(const char* p, std::uint64_t keep, char* out) const {
        uint8x16_t v[4];
        load(p, v);
        return compactBytes(v, keep, out);
    }

    // compact with a "0" in place of each dropped byte: every byte from ' '
    // to '/' looked up in a table of them that has "0" for ' ' and '"' (tbx
    // leaves the others, out of its range, as they are).
    std::size_t compactDroppedAsZeros(const char* p, std::uint64_t keep, char* out) const {
        uint8x16_t v[4];
        load(p, v);
        for (std::size_t i = 0; i < 4; ++i) {
            v[i] = lookupOr(v[i], droppedAsZero, vsubq_u8(v[i], tableFirst));
        }
        return compactBytes(v, keep, out);
    }

    // Every byte kept, a "0" in front of those of `zeros`: one tbl per 8
    // bytes, over the group and a register of "0"s, by a table of controls.
    std::size_t insertZeros(const uint8x16_t (&v)[4], std::uint64_t zeros, char* out) const {
        std::uint64_t total = 0;
        // Each group's place: 8 bytes for each group in front, and their "0"s.
        const std::uint64_t places = placesOf(countsOf(zeros) + (bytes << 3U), bytes, total);
        // tbx leaves the "0" in place for an index out of its register.
        const uint8x16_t zeroHere = vdupq_n_u8('0');
        for (std::size_t g = 0; g < 8; ++g) {
            const uint8x16_t control = controlAt(zerosTable.data() + (g % 2) * highHalf, byteOf(zeros, g));
            vst1q_u8(reinterpret_cast<std::uint8_t*>(out + byteOf(places, g)),
                     lookupOr(zeroHere, v[g / 2], control));
        }
        return static_cast<std::size_t>(total);
    }

    // The kept bytes with a "0" in front of each of `zeros`: the bytes
    // interleaved with "0"s ("0", b0, "0", b1, ...) and packed by the masks
    // of both spread to every other bit, each half of 8 by one tbl. The
    // spread is a carry-less square of each mask byte (pmull of 8 bits,
    // part of every Advanced SIMD unit), which moves bit i to bit 2i.
    std::size_t interleaveZeros(const uint8x16_t (&v)[4], std::uint64_t keep, std::uint64_t zeros,
                                char* out) const {
        const poly8x8_t keep8 = vcreate_p8(keep);
        const poly8x8_t zeros8 = vcreate_p8(zeros);
        const uint8x16_t spread = vorrq_u8(vreinterpretq_u8_p16(vmull_p8(zeros8, zeros8)),
                                           vshlq_n_u8(vreinterpretq_u8_p16(vmull_p8(keep8, keep8)), 1));
        const uint8x16_t counts = vcntq_u8(spread);
        const std::uint64_t masks[2] = {vgetq_lane_u64(vreinterpretq_u64_u8(spread), 0),
                                        vgetq_lane_u64(vreinterpretq_u64_u8(spread), 1)};
        std::uint64_t lowTotal = 0;
        std::uint64_t total = 0;
        const std::uint64_t lowPlaces =
            placesOf(vgetq_lane_u64(vreinterpretq_u64_u8(counts), 0), bytes, lowTotal);
        const std::uint64_t highPlaces =
            placesOf(vgetq_lane_u64(vreinterpretq_u64_u8(counts), 1), bytes, total) + lowTotal * bytes;
        const std::uint64_t places[2] = {lowPlaces, highPlaces};
        for (std::size_t lane = 0; lane < 4; ++lane) {
            const uint8x16_t both[2] = {zipLow(zero, v[lane]), zipHigh(zero, v[lane])};
            for (std::size_t g = 0; g < 2; ++g) {
                // Halves 4 * lane + 2 * g and the one after: each 8 of the 16.
                for (std::size_t half = 0; half < 2; ++half) {
                    const std::size_t h = 4 * lane + 2 * g + half;
                    const uint8x8_t control =
                        vcreate_u8((half == 0 ? packLow : packHigh)[byteOf(masks[h / 8], h % 8)]);
                    vst1_u8(reinterpret_cast<std::uint8_t*>(out + byteOf(places[h / 8], h % 8)),
                            lookup(both[g], control));
                }
            }
        }
        return static_cast<std::size_t>(lowTotal + total);
    }

    std::size_t compactWithZeros(const char* p, std::uint64_t keep, std::uint64_t zeros, char* out) const {
        uint8x16_t v[4];
        load(p, v);
        // Most blocks of long records keep every byte.
        if (keep == ~std::uint64_t{0}) {
            return insertZeros(v, zeros, out);
        }
        return interleaveZeros(v, keep, zeros, out);
    }
};

}  // namespace

KernelResult convertNeon(const char* in, std::size_t n, char* out, std::size_t outRoom,
                         const RunContext& context, LineState& state) {
    NeonKernel kernel;
    return convertBlocks(kernel, in, n, out, outRoom, context, state);
}

}  // namespace zuntconv::kernels

#if defined(__arm__)
#include "text/kernels/target_end.hpp"
#endif

#endif
