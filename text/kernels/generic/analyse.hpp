// SPDX-License-Identifier: MIT
// Stage 2 of a block: its masks turned into the insertion points and the
// kept bytes, by arithmetic on the masks alone, the same for every kernel.
#pragma once

#include <cstddef>
#include <cstdint>

#include "text/kernels/generic/block.hpp"
#include "text/kernels/kernel.hpp"

namespace zuntconv::kernels {
namespace {

// Bits of `a` whose previous bit in `a` is one of `b` (b within a). carry: the
// previous block's last bit of `a` was one of `b` (0 or 1), updated.
// One add: the carry goes in at bit 0, where b << 1 has none, and a carry
// running from a bit of b stops at the next bit of `a`, before it could meet
// another bit of b << 1. At most one of the add's carry and b's top bit is
// set: that bit is one of `a`, where a carry stops.
inline std::uint64_t prevIs(std::uint64_t a, std::uint64_t b, std::uint64_t& carry) {
    std::uint64_t sum = 0;
    const bool out = __builtin_add_overflow(~a, (b << 1U) | carry, &sum);
    carry = (b >> 63U) + static_cast<std::uint64_t>(out);
    return sum & a;
}

// One block, classified and packed.
struct PackedBlock {
    std::uint64_t zeros = 0;
    std::uint64_t years = 0;
    std::uint64_t ends = 0;
    std::uint64_t keep = 0;
    std::size_t packedSize = 0;
    char* packed = nullptr;
};

// The bits of a block's first `size` bytes (1 to 64).
inline std::uint64_t lowBits(std::size_t size) {
    return ~std::uint64_t{0} >> (64 - size);
}

// The masks of a block limited to its first `size` bytes (1 to 63), as if
// the rest were blanks, which nothing else looks at.
inline Masks firstBytes(Masks m, std::size_t size) {
    const std::uint64_t low = lowBits(size);
    m.dropped |= ~low;
    m.comma &= low;
    m.slash &= low;
    m.cr &= low;
    m.lf &= low;
    m.ctrlZ &= low;
    return m;
}

// A block's insertion points and kept bytes, from its masks and the state
// the bytes in front of it left, which it updates (`size`: the block's
// bytes, its last one the one whose CR counts).
struct Analysis {
    PackedBlock b;
    std::uint64_t bad = 0;  // line ends of lines without a year
};

[[gnu::always_inline]] inline Analysis analyse(const Masks& m, std::size_t size, Carries& s) {
    Analysis a;
    PackedBlock& b = a.b;
    const std::uint64_t pairLf = m.lf & ((m.cr << 1U) | s.cr);
    s.cr = (m.cr >> (size - 1)) & 1U;
    b.ends = m.cr | (m.lf & ~pairLf);
    b.zeros = prevIs(~(m.dropped | pairLf), m.comma, s.comma) & (m.comma | b.ends);
    b.keep = ~(m.dropped | m.cr | m.lf);
    // Inside a record whose year is behind (the usual block of a long one),
    // no first "/", no year's comma and no fault can come before a line end,
    // and those carries stay as they are.
    std::uint64_t noYear = s.noYear();
    if ((b.ends | noYear) != 0) [[likely]] {
        const std::uint64_t firstSlash = prevIs(m.slash | b.ends, b.ends, s.noSlash) & m.slash;
        b.years = prevIs(firstSlash | m.comma | b.ends, firstSlash, s.noYearComma) & m.comma;
        a.bad = prevIs(b.years | b.ends, b.ends, noYear) & b.ends;
    }
    return a;
}

// What the bytes below bit `size` of a block write at most. In 64 bits: a
// block of line ends with a header of many MiB needs more than a 32-bit
// size holds.
inline std::uint64_t needOf(const PackedBlock& b, std::size_t size, std::uint64_t yearRoom,
                            std::uint64_t lineEndRoom) {
    const std::uint64_t low = lowBits(size);
    return count(b.keep & low) + count(b.zeros & low) + count(b.years & low) * yearRoom +
           count(b.ends & low) * lineEndRoom;
}

}  // namespace
}  // namespace zuntconv::kernels
