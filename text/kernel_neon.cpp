// SPDX-License-Identifier: MIT
// The arm64 kernel: Advanced SIMD, which every arm64 processor has. Compares
// of 16 bytes at a time, their bits gathered by pairwise adds; each 8 bytes
// packed by one table lookup (tbl) whose control comes from a table by their
// mask of kept bytes, and the places of the eight groups from one count of
// bits per byte (cnt) and one multiply, with no chain of sums.
#include "kernel_entries.hpp"

#if defined(ZUNTCONV_NEON_KERNEL)

#include <arm_neon.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "kernel_driver.hpp"

namespace zuntconv::kernels {

namespace {

// For each mask of kept bytes among 8: the tbl control that packs them to
// the front (entries 0 to 255), then the same for the high 8 bytes of a
// 16-byte register (256 to 511: each index moved up by 8). The bytes past
// the kept ones are scribbled on, which the packing allows.
constexpr std::size_t highHalf = 256;
constexpr std::array<std::uint64_t, 2 * highHalf> packTable = [] {
    std::array<std::uint64_t, 2 * highHalf> table{};
    for (unsigned keep = 0; keep < highHalf; ++keep) {
        std::uint64_t control = 0;
        unsigned k = 0;
        for (unsigned j = 0; j < 8; ++j) {
            if ((keep & (1U << j)) != 0) {
                control |= std::uint64_t{j} << (8 * k++);
            }
        }
        table[keep] = control;
        table[highHalf + keep] = control + 0x0808080808080808ULL;
    }
    return table;
}();

// For each mask of the "0"s among 8 kept bytes: the tbl control, over the
// 16 bytes that hold the group and 16 bytes of "0" after them, that puts a
// "0" in front of each byte of the mask (index 16 is a "0"); then the same
// for the high 8 bytes of the 16.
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

// The place of each of 8 groups in the packed bytes, in the bytes of the
// result (byte 0 is 0), from the count of `bits` in each group: the counts
// in front of each, summed by one multiply. `total`: all the counts.
inline std::uint64_t placesOf(std::uint64_t counts, std::uint64_t& total) {
    const std::uint64_t sums = counts * eachByte;  // byte g: the counts of groups 0 to g
    total = sums >> 56U;
    return sums << 8U;
}

inline std::uint64_t countsOf(std::uint64_t bits) {
    return vget_lane_u64(vreinterpret_u64_u8(vcnt_u8(vcreate_u8(bits))), 0);
}

inline std::size_t byteOf(std::uint64_t word, std::size_t i) {
    return static_cast<std::size_t>((word >> (8 * i)) & 0xffU);
}

struct NeonKernel {
    // 0xff at each dropped byte: '"' (0x22) and ' ' (0x20) are the only bytes
    // that are 0x22 with bit 1 set.
    static uint8x16_t droppedOf(uint8x16_t v) {
        return vceqq_u8(vorrq_u8(v, vdupq_n_u8(0x02)), vdupq_n_u8('"'));
    }

    // The bits of 64 bytes' compare results, summed in pairs down to a byte
    // per 8 bytes; two masks share the last sum.
    static uint8x16_t quarterSums(const uint8x16_t (&equal)[4]) {
        static constexpr std::uint8_t weight[16] = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
        const uint8x16_t w = vld1q_u8(weight);
        const uint8x16_t a = vpaddq_u8(vandq_u8(equal[0], w), vandq_u8(equal[1], w));
        const uint8x16_t b = vpaddq_u8(vandq_u8(equal[2], w), vandq_u8(equal[3], w));
        return vpaddq_u8(a, b);
    }
    static void equal(const uint8x16_t (&v)[4], std::uint8_t c, uint8x16_t (&out)[4]) {
        const uint8x16_t key = vdupq_n_u8(c);
        for (std::size_t i = 0; i < 4; ++i) {
            out[i] = vceqq_u8(v[i], key);
        }
    }
    // Two masks from their compare results, in the low and high 64 bits.
    static uint64x2_t twoMasks(const uint8x16_t (&first)[4], const uint8x16_t (&second)[4]) {
        return vreinterpretq_u64_u8(vpaddq_u8(quarterSums(first), quarterSums(second)));
    }

    static void load(const char* p, uint8x16_t (&v)[4]) {
        for (std::size_t i = 0; i < 4; ++i) {
            v[i] = vld1q_u8(reinterpret_cast<const std::uint8_t*>(p + 16 * i));
        }
    }

    [[gnu::always_inline]] static Masks classify(const char* p) {
        uint8x16_t v[4];
        load(p, v);
        uint8x16_t first[4];
        uint8x16_t second[4];
        Masks m;
        for (std::size_t i = 0; i < 4; ++i) {
            first[i] = droppedOf(v[i]);
        }
        equal(v, ',', second);
        const uint64x2_t droppedAndComma = twoMasks(first, second);
        equal(v, '/', first);
        equal(v, '\r', second);
        const uint64x2_t slashAndCr = twoMasks(first, second);
        equal(v, '\n', first);
        equal(v, '\x1a', second);
        const uint64x2_t lfAndCtrlZ = twoMasks(first, second);
        m.dropped = vgetq_lane_u64(droppedAndComma, 0);
        m.comma = vgetq_lane_u64(droppedAndComma, 1);
        m.slash = vgetq_lane_u64(slashAndCr, 0);
        m.cr = vgetq_lane_u64(slashAndCr, 1);
        m.lf = vgetq_lane_u64(lfAndCtrlZ, 0);
        m.ctrlZ = vgetq_lane_u64(lfAndCtrlZ, 1);
        return m;
    }

    // The kept bytes of 64 in four registers, each group of 8 packed by one
    // tbl and stored at its place.
    [[gnu::always_inline]] static std::size_t compactBytes(const uint8x16_t (&v)[4], std::uint64_t keep,
                                                           char* out) {
        std::uint64_t total = 0;
        const std::uint64_t places = placesOf(countsOf(keep), total);
        for (std::size_t g = 0; g < 8; ++g) {
            const uint8x8_t control = vcreate_u8(packTable[(g % 2) * highHalf + byteOf(keep, g)]);
            vst1_u8(reinterpret_cast<std::uint8_t*>(out + byteOf(places, g)), vqtbl1_u8(v[g / 2], control));
        }
        return static_cast<std::size_t>(total);
    }

    static std::size_t compact(const char* p, std::uint64_t keep, char* out) {
        uint8x16_t v[4];
        load(p, v);
        return compactBytes(v, keep, out);
    }

    // compact with a "0" in place of each dropped byte: those are blanks and
    // quotes, both below "0", so the larger of each byte and "0" where it
    // goes is the blend.
    static std::size_t compactDroppedAsZeros(const char* p, std::uint64_t keep, char* out) {
        uint8x16_t v[4];
        load(p, v);
        for (std::size_t i = 0; i < 4; ++i) {
            v[i] = vmaxq_u8(v[i], vandq_u8(droppedOf(v[i]), vdupq_n_u8('0')));
        }
        return compactBytes(v, keep, out);
    }

    // Every byte kept, a "0" in front of those of `zeros`: one tbl per 8
    // bytes, over the group and a register of "0"s, by a table of controls.
    static std::size_t insertZeros(const uint8x16_t (&v)[4], std::uint64_t zeros, char* out) {
        std::uint64_t total = 0;
        // Each group's place: 8 bytes for each group in front, and their "0"s.
        const std::uint64_t places = placesOf(countsOf(zeros), total) + 0x3830282018100800ULL;
        const uint8x16_t zero = vdupq_n_u8('0');
        for (std::size_t g = 0; g < 8; ++g) {
            const uint8x16x2_t from = {{v[g / 2], zero}};
            const uint8x16_t control = vld1q_u8(zerosTable[(g % 2) * highHalf + byteOf(zeros, g)].index);
            vst1q_u8(reinterpret_cast<std::uint8_t*>(out + byteOf(places, g)), vqtbl2q_u8(from, control));
        }
        return static_cast<std::size_t>(64 + total);
    }

    // The kept bytes with a "0" in front of each of `zeros`: the bytes
    // interleaved with "0"s ("0", b0, "0", b1, ...) and packed by the masks
    // of both spread to every other bit, each half of 8 by one tbl. The
    // spread is a carry-less square of each mask byte (pmull of 8 bits,
    // part of every Advanced SIMD unit), which moves bit i to bit 2i.
    static std::size_t interleaveZeros(const uint8x16_t (&v)[4], std::uint64_t keep, std::uint64_t zeros,
                                       char* out) {
        const poly8x8_t keep8 = vcreate_p8(keep);
        const poly8x8_t zeros8 = vcreate_p8(zeros);
        const uint8x16_t spread = vorrq_u8(vreinterpretq_u8_p16(vmull_p8(zeros8, zeros8)),
                                           vshlq_n_u8(vreinterpretq_u8_p16(vmull_p8(keep8, keep8)), 1));
        const uint8x16_t counts = vcntq_u8(spread);
        const std::uint64_t masks[2] = {vgetq_lane_u64(vreinterpretq_u64_u8(spread), 0),
                                        vgetq_lane_u64(vreinterpretq_u64_u8(spread), 1)};
        std::uint64_t lowTotal = 0;
        std::uint64_t total = 0;
        const std::uint64_t lowPlaces = placesOf(vgetq_lane_u64(vreinterpretq_u64_u8(counts), 0), lowTotal);
        const std::uint64_t highPlaces =
            placesOf(vgetq_lane_u64(vreinterpretq_u64_u8(counts), 1), total) + lowTotal * eachByte;
        const std::uint64_t places[2] = {lowPlaces, highPlaces};
        const uint8x16_t zero = vdupq_n_u8('0');
        for (std::size_t lane = 0; lane < 4; ++lane) {
            const uint8x16_t both[2] = {vzip1q_u8(zero, v[lane]), vzip2q_u8(zero, v[lane])};
            for (std::size_t g = 0; g < 2; ++g) {
                // Halves 4 * lane + 2 * g and the one after: each 8 of the 16.
                for (std::size_t half = 0; half < 2; ++half) {
                    const std::size_t h = 4 * lane + 2 * g + half;
                    const uint8x8_t control =
                        vcreate_u8(packTable[half * highHalf + byteOf(masks[h / 8], h % 8)]);
                    vst1_u8(reinterpret_cast<std::uint8_t*>(out + byteOf(places[h / 8], h % 8)),
                            vqtbl1_u8(both[g], control));
                }
            }
        }
        return static_cast<std::size_t>(lowTotal + total);
    }

    static std::size_t compactWithZeros(const char* p, std::uint64_t keep, std::uint64_t zeros, char* out) {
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

KernelResult convertNeon(const char* in, std::size_t n, char* out, std::size_t outRoom, const RunContext& ctx,
                         LineState& state) {
    NeonKernel kernel;
    return convertBlocks(kernel, in, n, out, outRoom, ctx, state);
}

}  // namespace zuntconv::kernels

#endif
