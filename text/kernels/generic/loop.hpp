// SPDX-License-Identifier: MIT
// The block loop shared by every kernel of convertRecords. A kernel gives
// it two things for each 64-byte block: the bytes classified into bit masks,
// and the kept bytes packed to the front of a scratch buffer (or of the
// output, for a block with nothing to insert), with a "0" in front of each
// byte that needs one when the block has any. Everything else
// is arithmetic on the masks, the same for all kernels:
//
// - Line ends: every CR, and every LF that does not follow a CR, ends a line
//   (its first byte, "les"); the LF of a CR LF pair is dropped.
// - "The previous byte of interest was one of these" (prevIs) is one add with
//   carry: a bit at each such byte's successor runs through the bytes of no
//   interest and lands on the next byte of interest. It gives the zeros (a
//   kept comma or a line end whose previous kept byte is a comma), the first
//   "/" of each line, the year's comma (the first "," after it) and the lines
//   without one. The carries go from block to block.
// - The output is the packed bytes, cut at each insertion point (the "/" and
//   year, or CR LF and the next line's header).
// - Where the input ends, inside a line or not, the carries and the month
//   read so far go to the next call (LineState); a block is cut short at a
//   Ctrl-Z, in front of a line end that cannot be completed, or where the
//   output room ends, and its masks are taken as if the rest were blanks.
//
// Each kernel's file includes this after switching on its instruction set,
// so the helpers here have internal linkage: every file compiles its own.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "text/kernels/generic/little_endian.hpp"
#include "text/kernels/kernel.hpp"
#include "text/rule/rule.hpp"

namespace zuntconv::kernels {
namespace {

// One block's bytes of interest, bit i for byte i.
struct Masks {
    std::uint64_t dropped = 0;  // '"' and ' '
    std::uint64_t comma = 0;
    std::uint64_t slash = 0;
    std::uint64_t cr = 0;
    std::uint64_t lf = 0;
    std::uint64_t ctrlZ = 0;
};

// What a kernel implements for the block loop, on one 64-byte block at a
// time (64 readable bytes at `block`):
// - classify: the block's bytes of interest as masks;
// - compact: the bytes of `keep` packed to the front of `out` (a scratch of
//   scratchSize bytes, or the output with at least as much room, which it
//   may scribble on past them), returning their count;
// - compactWithZeros: the same with a "0" in front of each byte of `zeros`,
//   returning the count with the "0"s.
// A kernel may add compactDroppedAsZeros(block, keep, out): compact with a
// "0" in place of each dropped byte (a blank or a quote) that `keep` holds;
// pack() uses it when every "0" of a block can take a dropped byte's place.
// It may add copy32 (see below), lowest (lowestOf), and extract
// (placesPoints).
template <class Kernel>
concept BlockKernel = requires(Kernel& kernel, const char* block, std::uint64_t keep, std::uint64_t zeros,
                               char* out) {
    { kernel.classify(block) } -> std::same_as<Masks>;
    { kernel.compact(block, keep, out) } -> std::same_as<std::size_t>;
    { kernel.compactWithZeros(block, keep, zeros, out) } -> std::same_as<std::size_t>;
};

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

inline unsigned count(std::uint64_t bits) {
    return static_cast<unsigned>(__builtin_popcountll(bits));
}

// The set bits of `bits`, by the kernel's own count where it has one (the
// plain count keeps its own type: widened, it cost the portable kernel 2%).
template <class Kernel>
inline __attribute__((always_inline)) auto countOf(std::uint64_t bits) {
    if constexpr (requires {
                      { Kernel::count(bits) } -> std::same_as<std::size_t>;
                  }) {
        return Kernel::count(bits);
    } else {
        return count(bits);
    }
}

inline char* putHeader(const RunContext& inserts, char* out) {
    std::memcpy(out, inserts.header.data(), inserts.header.size());
    return out + inserts.header.size();
}

// 32 bytes from `from` to `out`, in one move where the kernel has one:
// GCC splits a 32-byte memcpy in two for processors in general.
template <class Kernel>
inline __attribute__((always_inline)) void copy32(char* out, const char* from) {
    if constexpr (requires { Kernel::copy32(out, from); }) {
        Kernel::copy32(out, from);
    } else {
        std::memcpy(out, from, 32);
    }
}

// The text of `kind`, stored whole (its size says how much of it counts).
template <class Kernel>
inline void putInsert(const RunContext& inserts, char* out, unsigned kind) {
    copy32<Kernel>(out, inserts.text[kind]);
    if (inserts.wide) {
        copy32<Kernel>(out + 32, inserts.text[kind] + 32);
    }
}

// The full month rule, for the records the short reading below cannot
// take; kept out of line and marked cold, so that the block loop keeps its
// registers where it does not call it.
[[gnu::cold, gnu::noinline]] inline bool laterByTheFullRule(const char* record, const char* end,
                                                            int currentMonth) {
    return isLaterMonth(std::string_view(record, static_cast<std::size_t>(end - record)), currentMonth);
}

// A line an earlier call began: its month from what that call read and the
// bytes of it here.
[[gnu::cold, gnu::noinline]] inline bool laterCarried(const MonthReader& before, const char* record,
                                                      const char* at, int currentMonth) {
    MonthReader month = before;
    month.feed(record, static_cast<std::size_t>(at - record));
    return month.isLater(currentMonth);
}

// Whether the cleaned record at `record` (its bytes up to the year's comma
// written, up to `end`) belongs to the previous year. The usual "7/" and
// "07/" are read here from the first three bytes, anything else by the full
// rule. (A table of months by the first two bytes took fewer instructions,
// but its load on top of the record's made short records 10% slower.)
inline bool isLater(const char* record, const char* end, int currentMonth) {
    std::uint32_t word = 0;
    std::memcpy(&word, record, 4);
    word = littleEndian(word);
    const auto month = static_cast<unsigned>(currentMonth);
    // "d/": the first two bytes less "0/" are the digit, at most 9; any other
    // two bytes give more.
    std::uint32_t read = (word & 0xffffU) - 0x2f30U;
    if (read > 9) {
        // "dd/": the first three bytes with "00/" taken off by xor are the
        // two digits, each below 16 and with 6 more still below 16, and a 0.
        // (A byte of 250 or more, whose 6 more would carry, fails by its own
        // high bits.)
        const std::uint32_t two = (word & 0xffffffU) ^ 0x2f3030U;
        if (((two | (two + 0x0606U)) & 0xfff0f0U) != 0) {
            return laterByTheFullRule(record, end, currentMonth);
        }
        // The second byte of two * (10 * 256 + 1) is the first digit times
        // ten and the second, at most 99.
        read = ((two * 0x0a01U) >> 8U) & 0xffU;
    }
    return read > month;
}

// The scratch for one block's packed bytes (the "0"s already in), with room
// for the wide reads of
// copyRun past them. A block packs to at most 127 bytes (64 kept and a "0"
// in front of each comma after the first).
constexpr std::size_t scratchSize = 128 + 128;

template <class Kernel>
inline __attribute__((always_inline)) char* copyRun(char* out, const char* from, std::size_t n) {
    copy32<Kernel>(out, from);
    if (n > 32) {
        copy32<Kernel>(out + 32, from + 32);
        if (n > 64) {
            copy32<Kernel>(out + 64, from + 64);
            copy32<Kernel>(out + 96, from + 96);
        }
    }
    return out + n;
}

// One block, classified and packed.
struct PackedBlock {
    std::uint64_t zeros = 0;
    std::uint64_t years = 0;
    std::uint64_t les = 0;
    std::uint64_t keep = 0;
    std::size_t packedSize = 0;
    char* packed = nullptr;
};

// The output side of a pass.
struct Writer {
    char* out;
    char* record;                     // the current line's record, behind its header
    const char* carried;              // the record of a line an earlier call began, or null
    const MonthReader* carriedMonth;  // what that call read of its month
    std::uint64_t lines = 0;

    // The current line's output, from its header on: a line an earlier call
    // began has no header here.
    [[nodiscard]] char* lineOut(std::size_t headerSize) const {
        return record == carried ? record : record - headerSize;
    }
};

struct YearAt {
    const char* record;
    char* at;
};

// Whether the record whose bytes up to its year's comma stand in
// [record, at) belongs to the previous year.
inline bool laterAt(const Writer& w, const char* record, const char* at, int currentMonth) {
    if (record == w.carried) [[unlikely]] {
        return laterCarried(*w.carriedMonth, record, at, currentMonth);
    }
    return isLater(record, at, currentMonth);
}

// Whether the kernel has a fast bit extract (pext), for PlacedPoints.
template <class Kernel>
concept placesPoints = requires(std::uint64_t bits) {
    { Kernel::extract(bits, bits) } -> std::same_as<std::uint64_t>;
};

// The year at `out`, of the previous year's text or the current one's.
// Either is stored whole in one 4-byte move (a "/" and at most two
// digits): the output moves on by the same size either way, so the month
// stays off the chain of output positions. Returns the end of the year.
template <std::size_t yearDigits>
inline __attribute__((always_inline)) char* putYear(char* out, bool later, const RunContext& inserts) {
    static_assert(yearDigits == 1 || yearDigits == 2);
    std::memcpy(out, inserts.yearWords[later ? 1 : 0], 4);
    return out + 1 + yearDigits;
}

// The index of the lowest set bit of `bits` (not 0), by the kernel's own
// where it has one.
template <class Kernel>
inline __attribute__((always_inline)) std::size_t lowestOf(std::uint64_t bits) {
    if constexpr (requires {
                      { Kernel::lowest(bits) } -> std::same_as<std::size_t>;
                  }) {
        return Kernel::lowest(bits);
    } else {
        return std::size_t{static_cast<unsigned>(__builtin_ctzll(bits))};
    }
}

// One insertion point of a block: its place in the bytes written, and what
// its Points tell its kind by (its bit, or its place as an index).
struct Point {
    const char* at;
    std::uint64_t key;
};

// The points of a block packed with its "0"s in, each place counted from
// the kept bytes and, `withZeros`, the "0"s in front of it. The packed bytes
// hold the "0"s: one at a point (in front of a line end) is copied with the
// run before it.
template <class Kernel, bool withZeros>
struct CountedPoints {
    const char* packed;
    std::uint64_t keep;
    std::uint64_t zeros;
    std::uint64_t les;
    std::uint64_t events;

    [[nodiscard]] bool any() const { return events != 0; }
    [[nodiscard]] bool firstIsEnd() const { return (les & events & (0 - events)) != 0; }
    Point next() {
        const std::uint64_t point = events & (0 - events);
        events &= events - 1;
        const std::uint64_t below = point - 1;
        const char* at = packed + countOf<Kernel>(keep & below);
        if constexpr (withZeros) {
            at += countOf<Kernel>(zeros & (below | point));
        }
        return {at, point};
    }
    [[nodiscard]] bool isEnd(const Point& p) const { return (les & p.key) != 0; }
    // Where the bytes after a line end begin: the line end is not among them.
    static const char* pastEnd(const Point& p) { return p.at; }
};

// The points of a block whose places are known, with no count per point: a
// year in front of each year's comma and a line end's text in place of its
// first byte, past which `pairLf` has the LF of its pair where that is
// among them. A kernel uses these for one kind of block only, so that its
// loop has one copy of writePoints for them:
// - with a fast extract, a block packed with its line ends' placeholders
//   and no "0" to put in (writeBlock), the points' places from one extract;
// - without, a block written as it stands (wholeBlocks): no byte to drop but
//   the LFs of its CR LF pairs, and no "0" to put in, as most blocks of short
//   records, with 128 readable bytes for the wide reads of its runs. (With
//   its "0"s as points too, the blocks of long records took a third fewer
//   instructions, but 40% more time: their count of points changes from
//   block to block, where packing the "0"s in does not branch.)
template <class Kernel>
struct PlacedPoints {
    const char* bytes;
    std::uint64_t places;
    std::uint64_t ends;
    std::uint64_t pairLf;

    [[nodiscard]] bool any() const { return places != 0; }
    [[nodiscard]] bool firstIsEnd() const { return ((ends >> lowestOf<Kernel>(places)) & 1U) != 0; }
    Point next() {
        const std::size_t to = lowestOf<Kernel>(places);
        places &= places - 1;
        return {bytes + to, to};
    }
    [[nodiscard]] bool isEnd(const Point& p) const { return ((ends >> p.key) & 1U) != 0; }
    // Past the line end, and the LF of its pair.
    [[nodiscard]] const char* pastEnd(const Point& p) const {
        return p.at + 1 + (((pairLf >> p.key) >> 1U) & 1U);
    }
};

// Writes a block's bytes from `run` to `end` with the texts of its points,
// for the usual case: both year texts of one length, and the header short
// enough to go with each CR LF. A point is then a year or a line end, each
// one fixed-size text, and the line's count is taken once for the whole
// block (`les`).
//
// A line has one year at most, so only the block's first point can be the
// year of a line an earlier block began, whose record is in the output.
// Every other year's record begins in the block's bytes, at the line end
// just in front of it, where the run in front of the year begins: its
// month is read there (those bytes were stored before the block's writing
// began; the output was stored just now, and a read of it would wait for
// the stores).
template <class Kernel, std::size_t yearDigits, class Points>
inline __attribute__((always_inline)) void writePoints(Points points, const char* run, const char* end,
                                                       std::uint64_t les, const RunContext& inserts,
                                                       Writer& w) {
    const char* const endText = inserts.text[RunContext::lineEnd];
    // CR LF and the header.
    const std::size_t endSize = inserts.size[RunContext::lineEnd];
    char* out = w.out;
    char* record = w.record;
    if (points.any() && !points.firstIsEnd()) {
        const Point p = points.next();
        out = copyRun<Kernel>(out, run, static_cast<std::size_t>(p.at - run));
        run = p.at;
        out = putYear<yearDigits>(out, laterAt(w, record, out, inserts.currentMonth), inserts);
    }
    while (points.any()) {
        const Point p = points.next();
        out = copyRun<Kernel>(out, run, static_cast<std::size_t>(p.at - run));
        if (points.isEnd(p)) {
            copy32<Kernel>(out, endText);
            out += endSize;
            record = out;
            run = points.pastEnd(p);
        } else {
            out = putYear<yearDigits>(out, isLater(run, p.at, inserts.currentMonth), inserts);
            run = p.at;
        }
    }
    w.lines += countOf<Kernel>(les);
    w.record = record;
    w.out = copyRun<Kernel>(out, run, static_cast<std::size_t>(end - run));
}

// writeBlock for any texts: a header too long to go with CR LF is written on
// its own. With yearDigits (both year texts that long) each year takes a
// fixed room, as in writePoints, and its digits are patched in afterwards;
// without, each line's month is read at its year's comma.
template <class Kernel, std::size_t yearDigits>
inline __attribute__((always_inline)) void writeBlockAny(const PackedBlock& b, const RunContext& inserts,
                                                         Writer& w) {
    YearAt yearsAt[65];
    unsigned yearCount = 0;
    const std::size_t headerSize = inserts.header.size();
    char* out = w.out;
    char* record = w.record;
    std::uint64_t events = b.years | b.les;
    std::size_t from = 0;
    while (events != 0) {
        const auto at = static_cast<unsigned>(__builtin_ctzll(events));
        const std::uint64_t below = (events & (0 - events)) - 1;
        events &= events - 1;
        // The packed bytes hold the "0"s: one at this point (in front of a
        // line end) is copied with the run before it.
        const std::size_t to = count(b.keep & below) + count(b.zeros & (below | (below + 1)));
        out = copyRun<Kernel>(out, b.packed + from, to - from);
        from = to;
        const auto isYear = static_cast<unsigned>((b.years >> at) & 1U);
        const auto isEnd = static_cast<unsigned>((b.les >> at) & 1U);
        bool later = false;
        if constexpr (yearDigits != 0) {
            yearsAt[yearCount] = {record, out};
            yearCount += isYear;
        } else {
            later = isYear != 0 && laterAt(w, record, out, inserts.currentMonth);
        }
        const unsigned kind = isYear | (isEnd << 1U) | (static_cast<unsigned>(later) & isYear) << 2U;
        putInsert<Kernel>(inserts, out, kind);
        // At a line end the next line begins: chosen without a branch, since
        // line ends and years come in no fixed order.
        const std::ptrdiff_t ended = -static_cast<std::ptrdiff_t>(isEnd);
        record += (out + inserts.beforeHeader[kind] + headerSize - record) & ended;
        w.lines += isEnd;
        out += inserts.size[kind];
        if (!inserts.headerInline && isEnd != 0) {
            out = putHeader(inserts, out);
        }
    }
    for (unsigned i = 0; i < yearCount; ++i) {
        const bool later = laterAt(w, yearsAt[i].record, yearsAt[i].at, inserts.currentMonth);
        std::memcpy(yearsAt[i].at + 1, inserts.digits[later ? 1 : 0], yearDigits);
    }
    w.out = copyRun<Kernel>(out, b.packed + from, b.packedSize - from);
    w.record = record;
}

// Whether blocks are packed with their line ends' placeholders, for
// PlacedPoints.
template <class Kernel, bool shortTexts>
constexpr bool placesLineEnds = (shortTexts && placesPoints<Kernel>);

// Writes one block's packed bytes with their insertions: with `shortTexts`
// (both year texts yearDigits long, the header short enough to go with each
// CR LF) by writePoints, with PlacedPoints where the kernel can and the
// block has no "0" left to put in; otherwise by writeBlockAny.
template <class Kernel, bool shortTexts, std::size_t yearDigits>
inline __attribute__((always_inline)) void writeBlock(const PackedBlock& b, const RunContext& inserts,
                                                      Writer& w) {
    const char* const end = b.packed + b.packedSize;
    if constexpr (placesLineEnds<Kernel, shortTexts>) {
        if (b.zeros == 0) {
            const PlacedPoints<Kernel> points{b.packed, Kernel::extract(b.years | b.les, b.keep),
                                              Kernel::extract(b.les, b.keep), 0};
            writePoints<Kernel, yearDigits>(points, b.packed, end, b.les, inserts, w);
            return;
        }
    }
    if constexpr (shortTexts) {
        // Most blocks have no "0" left to put in (those of ", ," and "" took
        // their byte's place): their runs are counted by the kept bytes
        // alone, in a loop of their own. A kernel that places its points
        // comes here only with "0"s.
        if (placesLineEnds<Kernel, shortTexts> || b.zeros != 0) {
            const CountedPoints<Kernel, true> points{b.packed, b.keep, b.zeros, b.les, b.years | b.les};
            writePoints<Kernel, yearDigits>(points, b.packed, end, b.les, inserts, w);
        } else {
            const CountedPoints<Kernel, false> points{b.packed, b.keep, 0, b.les, b.years | b.les};
            writePoints<Kernel, yearDigits>(points, b.packed, end, b.les, inserts, w);
        }
    } else {
        writeBlockAny<Kernel, yearDigits>(b, inserts, w);
    }
}

// Packs a block's kept bytes, with the "0"s in. A "0" whose place follows a
// dropped byte (", ," or "" in an empty field) can take that byte's place,
// which spares the kernel its slower packing with insertions when every "0"
// of the block can.
//
// With `placed` (see PlacedPoints), a block left with no "0" to put in
// keeps the first byte of each line end as well, as a placeholder.
template <bool placed, BlockKernel Kernel>
[[gnu::always_inline]] inline std::size_t pack(Kernel& kernel, const char* block, std::uint64_t dropped,
                                               PackedBlock& b) {
    const std::uint64_t placeholders = placed ? b.les : 0;
    if (b.zeros == 0) {
        b.keep |= placeholders;
        return kernel.compact(block, b.keep, b.packed);
    }
    if constexpr (requires { kernel.compactDroppedAsZeros(block, b.keep, b.packed); }) {
        // Every "0" follows a dropped byte of this block (none can at bit 0),
        // which it takes the place of.
        if ((b.zeros & ~(dropped << 1U)) == 0) {
            b.keep |= (b.zeros >> 1U) | placeholders;
            b.zeros = 0;
            return kernel.compactDroppedAsZeros(block, b.keep, b.packed);
        }
    }
    return kernel.compactWithZeros(block, b.keep, b.zeros, b.packed);
}

// The state a pass leaves for the next call: its carries, whether it ends at
// a line start (its last byte a line end, or an LF that belongs to one), and
// the month read so far of a line whose year is still to come. A header
// written for a line none of whose bytes came is taken back.
inline void finishPass(const char* in, std::size_t taken, std::size_t headerSize, Writer& w,
                       const Carries& carry, LineState& state) {
    const bool atLineStart = taken == 0 ? state.atLineStart : lineEnds::endsLine(in[taken - 1]);
    const bool lineBegan = w.carried == nullptr || w.lines != 0;
    MonthReader month = lineBegan ? MonthReader() : state.month;
    if (!atLineStart && carry.noYear() != 0) {
        month.feed(w.record, static_cast<std::size_t>(w.out - w.record));
    }
    state.carries = carry;
    state.month = month;
    state.atLineStart = atLineStart;
    if (atLineStart) {
        w.out = w.lineOut(headerSize);
    }
}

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
    b.les = m.cr | (m.lf & ~pairLf);
    b.zeros = prevIs(~(m.dropped | pairLf), m.comma, s.comma) & (m.comma | b.les);
    b.keep = ~(m.dropped | m.cr | m.lf);
    // Inside a record whose year is behind (the usual block of a long one),
    // no first "/", no year's comma and no fault can come before a line end,
    // and those carries stay as they are.
    std::uint64_t noYear = s.noYear();
    if ((b.les | noYear) != 0) [[likely]] {
        const std::uint64_t firstSlash = prevIs(m.slash | b.les, b.les, s.slash) & m.slash;
        b.years = prevIs(firstSlash | m.comma | b.les, firstSlash, s.year) & m.comma;
        a.bad = prevIs(b.years | b.les, b.les, noYear) & b.les;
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
           count(b.les & low) * lineEndRoom;
}

// The carries after the whole blocks of in[0, size), from those in front of
// them: kept out of line, for wholeBlocks' rare stop.
template <BlockKernel Kernel>
[[gnu::cold, gnu::noinline]] Carries carriesAfter(Kernel& kernel, const char* in, std::size_t size,
                                                  Carries carry) {
    for (std::size_t base = 0; base < size; base += 64) {
        analyse(kernel.classify(in + base), 64, carry);
    }
    return carry;
}

// The usual blocks, in a loop with none of the cuts of convertPass: whole
// ones, while the room holds what any block can write, up to the first
// holding a Ctrl-Z or the end of a line that cannot be completed. Returns
// the bytes taken; the carries are those after them.
template <bool shortTexts, std::size_t yearDigits, BlockKernel Kernel>
inline __attribute__((always_inline)) std::size_t wholeBlocks(Kernel& kernel, const char* in, std::size_t n,
                                                              const char* limit, std::uint64_t worstBlock,
                                                              const RunContext& inserts, Writer& w,
                                                              Carries& carry, char* packed) {
    // The carries are updated in place; a block that stops the loop has them
    // counted again from those in front of the first, which spares every
    // block a copy of them.
    const Carries first = carry;
    const char* block = in;
    const char* const end = in + n;
    while (true) {
        // As many blocks as there are and as surely fit, counted down: one
        // register where the input's and the room's ends took four.
        std::size_t blocks = static_cast<std::size_t>(end - block) / 64;
        const std::uint64_t fit = static_cast<std::uint64_t>(limit - w.out) / worstBlock;
        blocks = fit < blocks ? static_cast<std::size_t>(fit) : blocks;
        if (blocks == 0) {
            break;
        }
        for (; blocks != 0; --blocks, block += 64) {
            const Masks m = kernel.classify(block);
            Analysis a = analyse(m, 64, carry);
            if ((a.bad | m.ctrlZ) != 0) [[unlikely]] {
                carry = carriesAfter(kernel, in, static_cast<std::size_t>(block - in), first);
                return static_cast<std::size_t>(block - in);
            }
            if constexpr (shortTexts && !placesPoints<Kernel>) {
                if ((m.dropped | a.b.zeros) == 0 && static_cast<std::size_t>(end - block) >= 128) {
                    const std::uint64_t pairLf = ~(a.b.keep | a.b.les);
                    const PlacedPoints<Kernel> points{block, a.b.years | a.b.les, a.b.les, pairLf};
                    writePoints<Kernel, yearDigits>(points, block + (pairLf & 1U), block + 64, a.b.les,
                                                    inserts, w);
                    continue;
                }
            }
            // A block with no insertion point (most of a long record's) is
            // packed straight into the output, which has the room of a worst
            // block here: no copy, and no wide read of narrow stores.
            // (A worst block, 64 bytes each with a year of at least 2 bytes
            // and a line end of at least 2, is more than the scratch that a
            // kernel may scribble on.)
            static_assert(std::size_t{64} * (1 + 2 + 2) >= scratchSize);
            const bool noPoints = (a.b.years | a.b.les) == 0;
            a.b.packed = noPoints ? w.out : packed;
            a.b.packedSize = pack<placesLineEnds<Kernel, shortTexts>>(kernel, block, m.dropped, a.b);
            if (noPoints) {
                w.out += a.b.packedSize;
                continue;
            }
            writeBlock<Kernel, shortTexts, yearDigits>(a.b, inserts, w);
        }
    }
    return static_cast<std::size_t>(block - in);
}

// One pass over the blocks, each classified, packed and written in turn.
// (Writing each block one step after packing it, so that the wide reads of
// its runs never wait for the narrow stores that packed it, kept two
// blocks' state live at once: it took more instructions, spilled, and was
// slower in time as well.)
template <bool shortTexts, std::size_t yearDigits, BlockKernel Kernel>
inline __attribute__((always_inline)) KernelResult convertPass(Kernel& kernel, const char* in, std::size_t n,
                                                               char* out, std::size_t outRoom,
                                                               const RunContext& inserts, LineState& state) {
    const std::size_t headerSize = inserts.header.size();
    KernelResult result{0, out, out, 0, KernelStop::room};
    const bool lineCarried = !state.atLineStart;
    if (outRoom < storeSlack + (lineCarried ? 0 : headerSize)) {
        return result;
    }
    char* const limit = out + (outRoom - storeSlack);
    const std::size_t lineEndRoom = headerSize + 2;
    // With yearDigits, both year texts are "/" and that many digits.
    const std::size_t yearRoom = yearDigits != 0 ? 1 + yearDigits : inserts.yearRoom;
    const std::uint64_t worstBlock = 64 * (1 + std::uint64_t{yearRoom} + lineEndRoom);

    // A line an earlier call began goes on at `out`; any other gets its
    // header now, which is taken back below if no byte of its comes.
    Writer w{out, out, lineCarried ? out : nullptr, &state.month};
    if (!lineCarried) {
        w.out = putHeader(inserts, out);
        w.record = w.out;
    }
    Carries carry = state.carries;
    alignas(64) char tail[64];
    alignas(64) char packed[scratchSize];
    std::size_t base =
        wholeBlocks<shortTexts, yearDigits>(kernel, in, n, limit, worstBlock, inserts, w, carry, packed);
    KernelStop stop = KernelStop::input;
    while (base < n) {
        const char* block = in + base;
        std::size_t size = n - base < 64 ? n - base : 64;
        if (size < 64) {
            std::memset(tail, ' ', sizeof tail);
            std::memcpy(tail, block, size);
            block = tail;
        }
        Masks m = kernel.classify(block);
        if (size < 64) {
            m = firstBytes(m, size);
        }
        Carries after = carry;
        Analysis a = analyse(m, size, after);
        if ((a.bad | m.ctrlZ) != 0) [[unlikely]] {
            // The block is taken up to the first of them.
            const std::uint64_t stops = a.bad | m.ctrlZ;
            size = static_cast<std::size_t>(__builtin_ctzll(stops));
            stop = ((m.ctrlZ >> size) & 1U) != 0 ? KernelStop::ctrlZ : KernelStop::badLine;
            if (size == 0) {
                break;
            }
            m = firstBytes(m, size);
            after = carry;
            a = analyse(m, size, after);
        }
        PackedBlock& b = a.b;
        // Counted exactly only when the room is short of what a block can need.
        const auto room = static_cast<std::size_t>(limit - w.out);
        if (worstBlock > room) {
            if (needOf(b, size, yearRoom, lineEndRoom) > room) [[unlikely]] {
                // As much of the block as fits; the rest waits for the next call.
                std::size_t fits = size;
                while (fits > 0 && needOf(b, fits, yearRoom, lineEndRoom) > room) {
                    --fits;
                }
                stop = KernelStop::room;
                if (fits == 0) {
                    break;
                }
                size = fits;
                m = firstBytes(m, size);
                after = carry;
                a = analyse(m, size, after);
            }
        }
        b.packed = packed;
        b.packedSize = pack<placesLineEnds<Kernel, shortTexts>>(kernel, block, m.dropped, b);
        writeBlock<Kernel, shortTexts, yearDigits>(b, inserts, w);
        carry = after;
        base += size;
        if (stop != KernelStop::input) {
            break;
        }
    }
    finishPass(in, base, headerSize, w, carry, state);
    result.consumed = base + (stop == KernelStop::ctrlZ ? 1 : 0);
    result.out = w.out;
    result.lineOut = w.lineOut(headerSize);
    result.lines = w.lines;
    result.stop = stop;
    return result;
}

template <BlockKernel Kernel>
inline __attribute__((always_inline)) KernelResult convertBlocks(Kernel& kernel, const char* in,
                                                                 std::size_t n, char* out,
                                                                 std::size_t outRoom,
                                                                 const RunContext& shared, LineState& state) {
    // A copy on this call's stack, which no store to the output can touch:
    // the loops keep its fields in registers rather than reading them again
    // after every store.
    const RunContext ctx = shared;
    // The usual case, with its own pass: both year texts of one length, and
    // the header short enough to go with each CR LF.
    const bool shortTexts = ctx.headerInline && !ctx.wide;
    if (shortTexts && ctx.yearDigits == 2) {
        return convertPass<true, 2>(kernel, in, n, out, outRoom, ctx, state);
    }
    if (shortTexts && ctx.yearDigits == 1) {
        return convertPass<true, 1>(kernel, in, n, out, outRoom, ctx, state);
    }
    if (ctx.yearDigits == 2) {
        return convertPass<false, 2>(kernel, in, n, out, outRoom, ctx, state);
    }
    return convertPass<false, 0>(kernel, in, n, out, outRoom, ctx, state);
}

}  // namespace
}  // namespace zuntconv::kernels
