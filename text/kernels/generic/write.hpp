// SPDX-License-Identifier: MIT
// Stage 4 of a block: its packed bytes written out with the texts of its
// insertion points (the year, CR LF and the next line's header).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "text/kernels/generic/analyse.hpp"
#include "text/kernels/generic/block.hpp"
#include "text/kernels/generic/month.hpp"
#include "text/kernels/generic/pack.hpp"
#include "text/kernels/kernel.hpp"

namespace zuntconv::kernels {
namespace {

inline char* putHeader(const RunContext& context, char* out) {
    std::memcpy(out, context.header.data(), context.header.size());
    return out + context.header.size();
}

// The text of `kind`, stored whole (its size says how much of it counts).
template <class Kernel>
inline void putInsert(const RunContext& context, char* out, unsigned kind) {
    copy32<Kernel>(out, context.text[kind]);
    if (context.wide) {
        copy32<Kernel>(out + 32, context.text[kind] + 32);
    }
}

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
inline bool laterAt(const Writer& w, const char* record, const char* at, const RunContext& context) {
    if (record == w.carried) [[unlikely]] {
        return laterCarried(*w.carriedMonth, record, at, context.currentMonth);
    }
    return isLater(record, at, context);
}

// The first 4 bytes of that record's year text: for a usual month, from the
// table by month.
inline __attribute__((always_inline)) std::uint32_t yearWordAt(const Writer& w, const char* record,
                                                               const char* at, const RunContext& context) {
    std::size_t month = 0;
    if (record != w.carried && readShortMonth(record, month)) [[likely]] {
        return context.yearWordByMonth[month];
    }
    return yearWordOf(laterAt(w, record, at, context), context);
}

// The year at `out`, of the previous year's text or the current one's
// (`yearWord`, its first 4 bytes). Either is stored whole in one 4-byte
// move (a "/" and at most two digits): the output moves on by the same
// size either way, so the month stays off the chain of output positions.
// Returns the end of the year.
template <std::size_t yearDigits>
inline __attribute__((always_inline)) char* putYear(char* out, std::uint32_t yearWord) {
    static_assert(yearDigits == 1 || yearDigits == 2);
    std::memcpy(out, &yearWord, 4);
    return out + 1 + yearDigits;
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
    std::uint64_t ends;
    std::uint64_t events;

    [[nodiscard]] bool any() const { return events != 0; }
    [[nodiscard]] bool firstIsEnd() const { return (ends & events & (0 - events)) != 0; }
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
    [[nodiscard]] bool isEnd(const Point& p) const { return (ends & p.key) != 0; }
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
//   records, with 128 readable bytes for the wide reads of its runs. Its
//   "0"s are not points: their number changes from block to block and
//   mispredicts, where packing them in does not branch.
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

// Where the writing of a block's points stands: the bytes still to copy
// from `run`, the output, and the current line's record in it.
struct WriteAt {
    const char* run;
    char* out;
    char* record;
    std::uint64_t lines;  // with linesCountedAtEnds, the lines ended so far
};

// Whether the writer counts a block's lines one at a time at their ends,
// rather than by one count of the block's mask: a kernel may set `static
// constexpr bool linesCountedAtEnds = true` where the loop's count takes
// several instructions (arm64's four, x86's a dozen without popcnt) and an
// add per line end costs less.
template <class Kernel>
constexpr bool linesCountedAtEnds = requires {
    requires Kernel::linesCountedAtEnds;
};

// Whether a kernel's writer takes a year whose month the table has not out
// of line (writeRestByTheRule), so that the loop of the usual months calls
// nothing: a kernel may set `static constexpr bool yearRuleOutOfLine =
// true`. The AVX2 kernels do: with a call in their loop GCC saved its
// registers on every year. For the others the call in the loop took fewer
// instructions (neon: typical and quoted records 3% fewer).
template <class Kernel>
constexpr bool yearRuleOutOfLine = requires {
    requires Kernel::yearRuleOutOfLine;
};

// writeRest from a year whose month only the rule reads, out of line.
template <class Kernel, std::size_t yearDigits, class Points>
[[gnu::cold, gnu::noinline]] WriteAt writeRestByTheRule(Points points, const char* year, WriteAt w,
                                                        const RunContext& context);

// Writes the points of a block from `w` on, each year's text from the table
// by month, or for a month it has not, by the rule: out of line unless
// `anyMonth` (writePoints gives it as the kernel's yearRuleOutOfLine says).
template <class Kernel, std::size_t yearDigits, bool anyMonth, class Points>
inline __attribute__((always_inline)) WriteAt writeRest(Points& points, WriteAt w,
                                                        const RunContext& context) {
    const char* const endText = context.text[RunContext::lineEnd];
    // CR LF and the header.
    const std::size_t endSize = context.size[RunContext::lineEnd];
    while (points.any()) {
        const Point p = points.next();
        w.out = copyRun<Kernel>(w.out, w.run, static_cast<std::size_t>(p.at - w.run));
        if (points.isEnd(p)) {
            copy32<Kernel>(w.out, endText);
            w.out += endSize;
            w.record = w.out;
            w.run = points.pastEnd(p);
            if constexpr (linesCountedAtEnds<Kernel>) {
                ++w.lines;
            }
            continue;
        }
        std::size_t month = 0;
        if (!readShortMonth(w.run, month)) [[unlikely]] {
            if constexpr (!anyMonth) {
                return writeRestByTheRule<Kernel, yearDigits>(points, p.at, w, context);
            } else {
                w.out = putYear<yearDigits>(
                    w.out, yearWordOf(laterByTheRule(w.run, p.at, context.currentMonth), context));
            }
        } else {
            w.out = putYear<yearDigits>(w.out, context.yearWordByMonth[month]);
        }
        w.run = p.at;
    }
    return w;
}

template <class Kernel, std::size_t yearDigits, class Points>
WriteAt writeRestByTheRule(Points points, const char* year, WriteAt w, const RunContext& context) {
    w.out =
        putYear<yearDigits>(w.out, yearWordOf(laterByTheRule(w.run, year, context.currentMonth), context));
    w.run = year;
    return writeRest<Kernel, yearDigits, true>(points, w, context);
}

// Writes a block's bytes from `run` to `end` with the texts of its points,
// for the usual case: both year texts of one length, and the header short
// enough to go with each CR LF. A point is then a year or a line end, each
// one fixed-size text, and the line's count is taken once for the whole
// block (`ends`).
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
                                                       std::uint64_t ends, const RunContext& context,
                                                       Writer& w) {
    WriteAt at{run, w.out, w.record, w.lines};
    if (points.any() && !points.firstIsEnd()) {
        const Point p = points.next();
        at.out = copyRun<Kernel>(at.out, at.run, static_cast<std::size_t>(p.at - at.run));
        at.run = p.at;
        at.out = putYear<yearDigits>(at.out, yearWordAt(w, at.record, at.out, context));
    }
    at = writeRest<Kernel, yearDigits, !yearRuleOutOfLine<Kernel>>(points, at, context);
    if constexpr (linesCountedAtEnds<Kernel>) {
        w.lines = at.lines;
    } else {
        w.lines += countOf<Kernel>(ends);
    }
    w.record = at.record;
    w.out = copyRun<Kernel>(at.out, at.run, static_cast<std::size_t>(end - at.run));
}

// writeBlock for any texts: a header too long to go with CR LF is written on
// its own. With yearDigits (both year texts that long) each year takes a
// fixed room, as in writePoints, and its digits are patched in afterwards;
// without, each line's month is read at its year's comma.
template <class Kernel, std::size_t yearDigits>
inline __attribute__((always_inline)) void writeBlockAny(const PackedBlock& b, const RunContext& context,
                                                         Writer& w) {
    YearAt yearsAt[65];
    unsigned yearCount = 0;
    const std::size_t headerSize = context.header.size();
    char* out = w.out;
    char* record = w.record;
    std::uint64_t events = b.years | b.ends;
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
        const auto isEnd = static_cast<unsigned>((b.ends >> at) & 1U);
        bool later = false;
        if constexpr (yearDigits != 0) {
            yearsAt[yearCount] = {record, out};
            yearCount += isYear;
        } else {
            later = isYear != 0 && laterAt(w, record, out, context);
        }
        const unsigned kind = isYear | (isEnd << 1U) | (static_cast<unsigned>(later) & isYear) << 2U;
        putInsert<Kernel>(context, out, kind);
        // At a line end the next line begins: chosen without a branch, since
        // line ends and years come in no fixed order.
        const std::ptrdiff_t ended = -static_cast<std::ptrdiff_t>(isEnd);
        record += (out + context.beforeHeader[kind] + headerSize - record) & ended;
        w.lines += isEnd;
        out += context.size[kind];
        if (!context.headerInline && isEnd != 0) {
            out = putHeader(context, out);
        }
    }
    for (unsigned i = 0; i < yearCount; ++i) {
        const bool later = laterAt(w, yearsAt[i].record, yearsAt[i].at, context);
        std::memcpy(yearsAt[i].at + 1, context.digits[later ? 1 : 0], yearDigits);
    }
    w.out = copyRun<Kernel>(out, b.packed + from, b.packedSize - from);
    w.record = record;
}

// Whether blocks are packed with their line ends' placeholders, for
// PlacedPoints.
template <class Kernel, bool shortTexts>
constexpr bool placesLineEnds = (shortTexts && Kernel::offers.extract);

// Writes one block's packed bytes with their insertions: with `shortTexts`
// (both year texts yearDigits long, the header short enough to go with each
// CR LF) by writePoints, with PlacedPoints where the kernel can and the
// block has no "0" left to put in; otherwise by writeBlockAny.
template <class Kernel, bool shortTexts, std::size_t yearDigits>
inline __attribute__((always_inline)) void writeBlock(const PackedBlock& b, const RunContext& context,
                                                      Writer& w) {
    const char* const end = b.packed + b.packedSize;
    if constexpr (placesLineEnds<Kernel, shortTexts>) {
        if (b.zeros == 0) {
            const PlacedPoints<Kernel> points{b.packed, Kernel::extract(b.years | b.ends, b.keep),
                                              Kernel::extract(b.ends, b.keep), 0};
            writePoints<Kernel, yearDigits>(points, b.packed, end, b.ends, context, w);
            return;
        }
    }
    if constexpr (shortTexts) {
        // Most blocks have no "0" left to put in (those of ", ," and "" took
        // their byte's place): their runs are counted by the kept bytes
        // alone, in a loop of their own. A kernel that places its points
        // comes here only with "0"s.
        if (placesLineEnds<Kernel, shortTexts> || b.zeros != 0) {
            const CountedPoints<Kernel, true> points{b.packed, b.keep, b.zeros, b.ends, b.years | b.ends};
            writePoints<Kernel, yearDigits>(points, b.packed, end, b.ends, context, w);
        } else {
            const CountedPoints<Kernel, false> points{b.packed, b.keep, 0, b.ends, b.years | b.ends};
            writePoints<Kernel, yearDigits>(points, b.packed, end, b.ends, context, w);
        }
    } else {
        writeBlockAny<Kernel, yearDigits>(b, context, w);
    }
}

}  // namespace
}  // namespace zuntconv::kernels
