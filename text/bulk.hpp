// SPDX-License-Identifier: MIT
// The bulk form of the record conversion: whole record lines straight from a
// block of the history into the output, many lines per call, with no per-line
// setup. The streaming converter calls it at a line start and takes whatever
// it leaves (a cut-off line, a Ctrl-Z, a line to report) through the
// per-line steps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "text.hpp"

namespace zuntconv {

// What a run's lines get at their insertion points, derived once for every
// call of the run from the header and the date. By kind: bit 0 the year ("/"
// and its digits; bit 2 the previous year's), bit 1 a line end (CR LF and,
// when it is short, the next line's header). A line end never shares its
// place with a year; the "0"s of empty fields go in with the packing, so no
// text holds one. Each text is padded for fixed-size stores.
struct BulkContext {
    static constexpr std::size_t slot = 64;
    static constexpr unsigned year = 1;
    static constexpr unsigned lineEnd = 2;
    static constexpr unsigned previousYear = 4;
    static constexpr unsigned kinds = 8;

    // `headerPrefix` (the cleaned header text and its ",") must outlive it.
    BulkContext(std::string_view headerPrefix, DateContext date);

    alignas(32) char text[kinds][slot] = {};
    std::string_view header;
    int currentMonth = 1;
    std::size_t yearRoom = 0;               // the longer year text, its "/" included
    std::size_t yearDigits = 0;             // of both years when they have as many, else 0
    std::uint8_t size[kinds] = {};          // of each text
    std::uint8_t beforeHeader[kinds] = {};  // of a line-end text: up to the header
    char digits[2][16] = {};                // the current and the previous year
    bool headerInline = false;              // the header is part of the line-end texts
    bool wide = false;                      // some text is longer than 32 bytes
};

struct BulkResult {
    std::size_t consumed = 0;  // input bytes taken; always just past a line end (CR LF, LF or a lone CR)
    char* out = nullptr;       // end of the output written
    std::uint64_t lines = 0;   // whole lines converted
};

// Converts whole record lines from in[0, n), which begins at a line start,
// into out: for each line headerPrefix, then
// fillEmptyFields(completeDate(cleanLine(line))), then CR LF. Stops before the
// first line it does not take in full: one with no line end in [in, in+n) (or
// whose CR is the last input byte, since its LF may follow), one holding a
// Ctrl-Z (0x1A), one that cannot be completed (no "/", or no "," after the
// first "/": the caller reports it), or one whose output might not fit
// outRoom. Never reads past in+n, never writes past out+outRoom (bytes past
// the returned out may have been scribbled on).
BulkResult convertWholeLines(const char* in, std::size_t n, char* out, std::size_t outRoom,
                             const BulkContext& ctx);

// How far past the returned end the wide stores may write: outRoom must hold
// this much on top of the output itself.
constexpr std::size_t bulkStoreSlack = 64;

// Output room with which a call on n input bytes never stops for room: each
// input byte may become two ("0,"), and each line taken (at least 3 bytes:
// "/", "," and its line end) brings a header, "/", the year and CR LF; one more
// header is written for the line after the last one taken. Plus the slack.
constexpr std::size_t bulkRoomFor(std::size_t n, std::size_t headerSize, std::size_t yearSize) {
    return 2 * n + (n / 3 + 2) * (headerSize + yearSize + 3) + bulkStoreSlack;
}

namespace kernels {

// The implementations of convertWholeLines, fastest first. All give the same
// bytes; the run uses the fastest this processor runs well.
enum class BulkKernel { avx2Pext, avx2Shuffle, ssse3, portable };

std::string_view name(BulkKernel kernel);

// The kernels this processor can run, fastest first (portable always last).
std::vector<BulkKernel> availableBulkKernels();

// The one chosen at start-up for this processor.
BulkKernel chosenBulkKernel();

// For the tests and fuzzers only: makes convertWholeLines use the named
// kernel (false if this processor cannot run it, or no such name). Nothing
// in the program calls it.
bool forceBulkKernel(std::string_view kernelName);
void forceBulkKernel(BulkKernel kernel);

}  // namespace kernels

}  // namespace zuntconv
