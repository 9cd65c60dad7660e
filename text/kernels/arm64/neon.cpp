// SPDX-License-Identifier: MIT
// The ARM kernel: Advanced SIMD, which every arm64 processor has and many
// 32-bit ARM processors (armhf) have as NEON, where this file is built for
// NEON and chosen only on a processor that has it. A block loaded by ld4
// and classified on arm64 by two lookups per register in tables of four
// flags (tbl of 64 bytes) whose bits are gathered by shifts with add and one
// unzip, on armhf by compares whose bits are gathered by shifts with insert
// and one narrowing per mask; each 8 bytes packed by one table lookup (tbl)
// whose control comes from a table by their mask of kept bytes, and the
// places of the eight groups from one count of bits per byte (cnt) and one
// multiply, with no chain of sums. The "0"s of a block that keeps every
// byte (most of a long record's) go in by one tbx per 8 bytes, those of any
// other block by packing the bytes interleaved with "0"s. Its lanes are
// taken as 64-bit words byte 0 lowest, as a little-endian machine's are.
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

#if defined(__aarch64__)
// The classification's flags, four for the six classes of bytes: a byte
// of no class has none, an LF both `drop` and `lineEnd`, a Ctrl-Z both
// `comma` and `slash`, any other byte of a class the one flag of its class
// (flagsGiveTheClasses, below, checks it). Two tables of 64 bytes, one tbl
// of four registers each, give them: the first flag of a table at bit 7,
// the second at bit 3, nothing for the bytes from 64 on.
namespace flags {
constexpr bool drop(char c) {
    return isDropped(c) || c == lineEnds::lf;
}
constexpr bool comma(char c) {
    return c == ',' || c == lineEnds::ctrlZ;
}
constexpr bool slash(char c) {
    return c == '/' || c == lineEnds::ctrlZ;
}
constexpr bool lineEnd(char c) {
    return c == lineEnds::cr || c == lineEnds::lf;
}
}  // namespace flags

struct alignas(16) FlagTable {
    std::uint8_t bits[64];
};
constexpr FlagTable flagTable(bool (*first)(char), bool (*second)(char)) {
    FlagTable table{};
    for (unsigned b = 0; b < 64; ++b) {
        const auto c = static_cast<char>(b);
        table.bits[b] = static_cast<std::uint8_t>((first(c) ? 0x80U : 0U) | (second(c) ? 0x08U : 0U));
    }
    return table;
}
constexpr FlagTable dropCommaTable = flagTable(flags::drop, flags::comma);
constexpr FlagTable slashLineEndTable = flagTable(flags::slash, flags::lineEnd);

constexpr bool flaggedWithinTheTables = [] {
    for (int c = -128; c < 128; ++c) {
        const auto ch = static_cast<char>(c);
        if ((flags::drop(ch) || flags::comma(ch) || flags::slash(ch) || flags::lineEnd(ch)) &&
            (c < 0 || c >= 64)) {
            return false;
        }
    }
    return true;
}();
static_assert(flaggedWithinTheTables);

// A block's masks from its four flags' masks. A Ctrl-Z is a comma and a
// slash too, which no mask minds: a block stands only up to its first
// Ctrl-Z.
constexpr Masks masksOfFlags(std::uint64_t drop, std::uint64_t comma, std::uint64_t slash,
                             std::uint64_t lineEnd) {
    Masks m;
    m.dropped = drop & ~lineEnd;
    m.comma = comma;
    m.slash = slash;
    m.cr = lineEnd & ~drop;
    m.lf = lineEnd & drop;
    m.ctrlZ = comma & slash;
    return m;
}

// Every byte's flags give its classes.
constexpr bool flagsGiveTheClasses = [] {
    for (int c = -128; c < 128; ++c) {
        const auto ch = static_cast<char>(c);
        const auto bit = [](bool flag) { return std::uint64_t{flag ? 1U : 0U}; };
        const Masks m = masksOfFlags(bit(flags::drop(ch)), bit(flags::comma(ch)), bit(flags::slash(ch)),
                                     bit(flags::lineEnd(ch)));
        const bool ctrlZ = ch == lineEnds::ctrlZ;
        if (m.dropped != bit(isDropped(ch)) || m.comma != bit(ch == ',' || ctrlZ) ||
            m.slash != bit(ch == '/' || ctrlZ) || m.cr != bit(ch == lineEnds::cr) ||
            m.lf != bit(ch == lineEnds::lf) || m.ctrlZ != bit(ctrlZ)) {
            return false;
        }
    }
    return true;
}();
static_assert(flagsGiveTheClasses);
#endif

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

struct NeonKernel {
    // The loop's own count, lowest bit and copies serve; there is no fast
    // bit extract. Its own "0"s in place of dropped bytes, by one tbx.
    static constexpr Offers offers{
        .count = false, .lowest = false, .copy32 = false, .extract = false, .compactDroppedAsZeros = true};
    // A count of bits takes four instructions, more than a line end's add.
    static constexpr bool linesCountedAtEnds = true;

    // The classification's tables or keys and the packing's constants,
    // made once per call; the keys and constants hidden from the compiler,
    // which would otherwise make each again in every block.
#if defined(__aarch64__)
    uint8x16x4_t dropComma = vld1q_u8_x4(dropCommaTable.bits);
    uint8x16x4_t slashLineEnd = vld1q_u8_x4(slashLineEndTable.bits);
#else
    uint8x16_t commaKey = vdupq_n_u8(',');
    uint8x16_t slashKey = vdupq_n_u8('/');
    uint8x16_t crKey = vdupq_n_u8(lineEnds::cr);
    uint8x16_t lfKey = vdupq_n_u8(lineEnds::lf);
    uint8x16_t ctrlZKey = vdupq_n_u8(lineEnds::ctrlZ);
    uint8x16_t droppedFoldKey = vdupq_n_u8(droppedFold);
    uint8x16_t droppedKey = vdupq_n_u8(droppedMatch);
#endif
    uint8x16_t zero = vdupq_n_u8('0');
    uint8x16_t tableFirst = vdupq_n_u8(dropFirst);
    // The bytes from ' ' to '/', with "0" in place of each dropped one.
    uint8x16_t droppedAsZero =
        vcombine_u8(vcreate_u8(droppedAsZeroBytes(0)), vcreate_u8(droppedAsZeroBytes(8)));
    std::uint64_t bytes = eachByte;
    const std::uint64_t* packLow = packTable.data();
    const std::uint64_t* packHigh = packTable.data() + highHalf;

    NeonKernel() {
#if !defined(__aarch64__)
        asm(""
            : "+w"(commaKey), "+w"(slashKey), "+w"(crKey), "+w"(lfKey), "+w"(ctrlZKey), "+w"(droppedFoldKey),
              "+w"(droppedKey));
#endif
        asm("" : "+w"(zero), "+w"(tableFirst), "+w"(droppedAsZero));
        asm("" : "+r"(bytes), "+r"(packLow), "+r"(packHigh));
    }

#if defined(__aarch64__)
    // The masks of 64 bytes loaded by ld4 (register L lane j holds byte
    // 4j + L), from their flags: each register looked up in both tables,
    // a table's four lookups added together shifted by one and two, which
    // puts the flags of lane j in its nibbles, a table's first flag at bit
    // 4 + L and its second at bit L (no flag meets another in the adds);
    // then both tables' nibbles of each two lanes side by side by one unzip
    // of the even and one of the odd lanes and a shift with insert. One
    // piece of assembly: GCC copied registers before each add and took the
    // masks out of the vector registers again for each use. 23 instructions,
    // 29 with the tables' loads and masksOfFlags, where six masks of
    // compares took 61, 65 with their keys' loads.
    [[nodiscard]] Masks masksOf(const uint8x16x4_t& v) const {
        std::uint64_t drop;
        std::uint64_t comma;
        std::uint64_t slash;
        std::uint64_t lineEnd;
        uint8x16_t a0;
        uint8x16_t a1;
        uint8x16_t a2;
        uint8x16_t a3;
        uint8x16_t b0;
        uint8x16_t b1;
        uint8x16_t b2;
        uint8x16_t b3;
        asm("tbl %[a0].16b, {%S[t0].16b - %V[t0].16b}, %S[v].16b\n\t"
            "tbl %[a1].16b, {%S[t0].16b - %V[t0].16b}, %T[v].16b\n\t"
            "tbl %[a2].16b, {%S[t0].16b - %V[t0].16b}, %U[v].16b\n\t"
            "tbl %[a3].16b, {%S[t0].16b - %V[t0].16b}, %V[v].16b\n\t"
            "tbl %[b0].16b, {%S[t1].16b - %V[t1].16b}, %S[v].16b\n\t"
            "tbl %[b1].16b, {%S[t1].16b - %V[t1].16b}, %T[v].16b\n\t"
            "tbl %[b2].16b, {%S[t1].16b - %V[t1].16b}, %U[v].16b\n\t"
            "tbl %[b3].16b, {%S[t1].16b - %V[t1].16b}, %V[v].16b\n\t"
            "usra %[a1].16b, %[a0].16b, #1\n\t"
            "usra %[a3].16b, %[a2].16b, #1\n\t"
            "usra %[b1].16b, %[b0].16b, #1\n\t"
            "usra %[b3].16b, %[b2].16b, #1\n\t"
            "usra %[a3].16b, %[a1].16b, #2\n\t"
            "usra %[b3].16b, %[b1].16b, #2\n\t"
            "uzp1 %[a0].16b, %[a3].16b, %[b3].16b\n\t"
            "uzp2 %[a1].16b, %[a3].16b, %[b3].16b\n\t"
            "mov %[a2].16b, %[a1].16b\n\t"
            "sri %[a1].16b, %[a0].16b, #4\n\t"
            "sli %[a0].16b, %[a2].16b, #4\n\t"
            "fmov %[drop], %d[a1]\n\t"
            "mov %[slash], %[a1].d[1]\n\t"
            "fmov %[comma], %d[a0]\n\t"
            "mov %[lineEnd], %[a0].d[1]"
            : [drop] "=r"(drop), [comma] "=r"(comma), [slash] "=r"(slash), [lineEnd] "=r"(lineEnd),
              [a0] "=&w"(a0), [a1] "=&w"(a1), [a2] "=&w"(a2), [a3] "=&w"(a3), [b0] "=&w"(b0), [b1] "=&w"(b1),
              [b2] "=&w"(b2), [b3] "=&w"(b3)
            : [v] "w"(v), [t0] "w"(dropComma), [t1] "w"(slashLineEnd));
        return masksOfFlags(drop, comma, slash, lineEnd);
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
#if defined(__aarch64__)
        return masksOf(v);
#else
        Masks m;
        m.dropped = droppedMask(v);
        m.comma = equal(v, commaKey);
        m.slash = equal(v, slashKey);
        m.cr = equal(v, crKey);
        m.lf = equal(v, lfKey);
        m.ctrlZ = equal(v, ctrlZKey);
        return m;
#endif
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
