// SPDX-License-Identifier: MIT
// The record conversion: record bytes straight from the history's reads
// into the output, 64-byte blocks at a time, with no per-line setup. It
// takes any bytes of the record stream and carries what a line cut off
// needs into the next call. A kernel is one implementation of it, for one
// instruction set (text/kernels/registry.cpp lists them); all give the same
// bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "text/rule/month_reader.hpp"
#include "text/rule/rule.hpp"

namespace zuntconv {

// What a run's lines get at their insertion points, derived once for every
// call of the run from the header and the date. By kind: bit 0 the year ("/"
// and its digits; bit 2 the previous year's), bit 1 a line end (CR LF and,
// when it is short, the next line's header). A line end never shares its
// place with a year; the "0"s of empty fields go in with the packing, so no
// text holds one. Each text is padded for fixed-size stores.
struct RunContext {
    static constexpr std::size_t slot = 64;
    static constexpr unsigned year = 1;
    static constexpr unsigned lineEnd = 2;
    static constexpr unsigned previousYear = 4;
    static constexpr unsigned kinds = 8;

    // `headerPrefix` (the cleaned header text and its ",") must outlive it.
    RunContext(std::string_view headerPrefix, DateContext date);

    // For each month 0 to 99, the first 4 bytes of its records' year text
    // (as they stand in memory, whatever the byte order), from the year
    // rule: the block loop takes a usual month's year in one load, where a
    // compare and a choice took four instructions. First, so that on ARM,
    // whose loads take no displacement beside a scaled index, the context's
    // own address is the table's.
    static constexpr std::size_t shortMonths = 100;
    std::uint32_t yearWordByMonth[shortMonths] = {};
    std::uint8_t size[kinds] = {};          // of each text
    std::uint8_t beforeHeader[kinds] = {};  // of a line-end text: up to the header
    alignas(32) char text[kinds][slot] = {};
    std::string_view header;
    std::size_t yearRoom = 0;    // the longer year text, its "/" included
    std::size_t yearDigits = 0;  // of both years when they have as many, else 0
    int currentMonth = 1;
    char yearWords[2][4] = {};  // both year texts' first 4 bytes, for years of 1 or 2 digits
    // For each month 0 to 99, whether its records belong to the previous
    // year, from the year rule.
    std::uint8_t laterByMonth[shortMonths] = {};
    char digits[2][16] = {};    // the current and the previous year
    bool headerInline = false;  // the header is part of the line-end texts
    bool wide = false;          // some text is longer than 32 bytes
};

// What the block loop carries from each byte to the next, and from one call
// to the next: where the line taken so far stands.
struct Carries {
    std::uint64_t comma = 0;        // the last kept byte of the line is a comma
    std::uint64_t noSlash = 1;      // the line holds no "/" yet
    std::uint64_t noYearComma = 0;  // the line's first "/" is behind, its year's comma not yet
    std::uint64_t cr = 0;           // the last byte taken is a CR: an LF next belongs to it

    // The line has no year yet: no "/", or none of its commas after the first.
    [[nodiscard]] std::uint64_t noYear() const { return noSlash | noYearComma; }
};

// What a record stream carries from one call to the next, so that a line
// may be cut anywhere: between calls, inside a CR LF, before its date is
// complete.
struct LineState {
    Carries carries;
    bool atLineStart = true;  // nothing of the current line is written, not even its header
    // The record's bytes in front of its year, as far as earlier calls wrote
    // them: its month is read from them when the year comes.
    MonthReader month;

    // A line has ended: what the next one starts with (`endedInCr`: it ended
    // in a CR, whose LF may come next).
    void startLine(bool endedInCr) {
        *this = LineState();
        carries.cr = endedInCr ? 1U : 0U;
    }
};

// Why a call stopped before the end of its input.
enum class KernelStop {
    input,    // all taken
    room,     // the output room is used up
    ctrlZ,    // a Ctrl-Z ends the history; it is taken
    badLine,  // the next byte ends a line that cannot be completed; nothing of it is taken
};

struct KernelResult {
    std::size_t consumed = 0;  // input bytes taken
    char* out = nullptr;       // end of the output written
    char* lineOut = nullptr;   // where the current line's output begins in it
    std::uint64_t lines = 0;   // lines ended
    KernelStop stop = KernelStop::input;
};

// Converts record bytes from in[0, n), carrying on from `state`, into out:
// for each line headerPrefix, then fillEmptyFields(completeDate(cleanLine(line))),
// then CR LF; a line's header is written once its first byte is taken, and
// the output ends where the input does, inside a line or not. Stops early at
// a Ctrl-Z, in front of the line end of a line that cannot be completed (no
// "/", or no "," after the first "/": the caller reports it), or where the
// output might not fit outRoom. Never reads past in+n, never writes past
// out+outRoom (bytes past the returned out may have been scribbled on).
KernelResult convertRecords(const char* in, std::size_t n, char* out, std::size_t outRoom,
                            const RunContext& context, LineState& state);

// A kernel's entry: convertRecords for one instruction set, defined in the
// kernel's file and named in its registry row.
using KernelEntry = KernelResult(const char* in, std::size_t n, char* out, std::size_t outRoom,
                                 const RunContext& context, LineState& state);

// How far past the returned end the wide stores may write: outRoom must hold
// this much on top of the output itself.
constexpr std::size_t storeSlack = 64;

}  // namespace zuntconv
