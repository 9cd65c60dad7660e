// SPDX-License-Identifier: MIT
// The block loop shared by every kernel of convertWholeLines. A kernel gives
// it two things for each 64-byte block: the bytes classified into bit masks,
// and the kept bytes packed to the front of a scratch buffer. Everything else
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
// - The output is the packed bytes, cut at each insertion point (a "0", the
//   "/" and year, or CR LF and the next line's header).
//
// Each kernel's file includes this after switching on its instruction set,
// so the helpers here have internal linkage: every file compiles its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "bulk.hpp"
#include "bulk_kernels.hpp"

namespace zuntconv::bulk {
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

// Bits of `a` whose previous bit in `a` is one of `b` (b within a). carry: the
// previous block's last bit of `a` was one of `b` (0 or 1), updated.
inline std::uint64_t prevIs(std::uint64_t a, std::uint64_t b, std::uint64_t& carry) {
    std::uint64_t sum = 0;
    const bool c1 = __builtin_add_overflow(~a, b << 1U, &sum);
    const bool c2 = __builtin_add_overflow(sum, carry, &sum);
    carry = static_cast<std::uint64_t>(c1 | c2) | (b >> 63U);
    return sum & a;
}

inline unsigned count(std::uint64_t bits) {
    return static_cast<unsigned>(__builtin_popcountll(bits));
}

// The per-call constants: the header and both year texts padded for fixed-size stores.
struct Inserts {
    std::string_view header;
    char headerPad[64] = {};
    char year[2][16] = {};  // "/" and the digits: [0] current, [1] previous
    std::size_t yearSize[2] = {};
    int currentMonth = 1;

    explicit Inserts(const BulkContext& ctx) : header(ctx.headerPrefix), currentMonth(ctx.currentMonth) {
        if (header.size() <= sizeof headerPad) {
            std::memcpy(headerPad, header.data(), header.size());
        }
        const std::string_view years[2] = {ctx.yearCurrent, ctx.yearPrevious};
        for (int i = 0; i < 2; ++i) {
            yearSize[i] = 1 + (years[i].size() < 15 ? years[i].size() : 15);
            year[i][0] = '/';
            std::memcpy(year[i] + 1, years[i].data(), yearSize[i] - 1);
        }
    }
    [[nodiscard]] std::size_t yearRoom() const {
        return yearSize[0] > yearSize[1] ? yearSize[0] : yearSize[1];
    }

    char* putHeader(char* out) const {
        if (header.size() <= sizeof headerPad) {
            std::memcpy(out, headerPad, sizeof headerPad);
        } else {
            std::memcpy(out, header.data(), header.size());
        }
        return out + header.size();
    }
    char* putYear(char* out, bool previous) const {
        std::memcpy(out, year[previous ? 1 : 0], 16);
        return out + yearSize[previous ? 1 : 0];
    }
};

// Whether the record whose raw bytes run from `p` to its year's comma belongs
// to the previous year. The usual "7/" and "07/" (quotes and blanks passed
// over) are read here, anything else by the full rule.
inline bool isLater(const char* p, const char* end, int currentMonth) {
    char c[3] = {};
    int k = 0;
    for (const char* q = p; q < end && k < 3; ++q) {
        const char ch = *q;
        if (ch != '"' && ch != ' ') {
            c[k++] = ch;
        }
    }
    const auto digit = [](char ch) { return static_cast<unsigned>(ch - '0') < 10U; };
    if (k >= 2 && digit(c[0])) {
        if (c[1] == '/') {
            return c[0] - '0' > currentMonth;
        }
        if (k == 3 && digit(c[1]) && c[2] == '/') {
            return (c[0] - '0') * 10 + (c[1] - '0') > currentMonth;
        }
    }
    return isLaterRaw(p, static_cast<std::size_t>(end - p), currentMonth);
}

// The state carried from block to block: the prevIs carries, and whether the
// last block ended in a CR (whose LF may open this one).
struct Carries {
    std::uint64_t comma = 0;  // the last kept byte was a comma
    std::uint64_t slash = 1;  // the last slash-or-line-end was a line end
    std::uint64_t year = 0;   // the last first-slash-comma-or-line-end was the first slash
    std::uint64_t bad = 1;    // the last year-comma-or-line-end was a line end
    std::uint64_t cr = 0;
};

// The scratch for one block's packed bytes, with room for the wide reads of
// copyRun past them.
constexpr std::size_t scratchSize = 64 + 64 + 32;

inline char* copyRun(char* out, const char* from, std::size_t n) {
    std::memcpy(out, from, 64);
    return out + n;
}

template <class Kernel>
inline __attribute__((always_inline)) BulkResult convertBlocks(Kernel& kernel, const char* in, std::size_t n,
                                                               char* out, std::size_t outRoom,
                                                               const BulkContext& ctx) {
    const Inserts inserts(ctx);
    const std::size_t headerSize = inserts.header.size();
    BulkResult result{0, out, 0};
    if (outRoom < bulkStoreSlack + headerSize) {
        return result;
    }
    char* const limit = out + (outRoom - bulkStoreSlack);
    const std::size_t lineEndRoom = headerSize + 2;
    const std::size_t yearRoom = inserts.yearRoom();

    char* lineOut = out;  // the current line's output, from its header on
    std::size_t lineStart = 0;
    std::uint64_t lines = 0;
    out = inserts.putHeader(out);
    Carries carry;
    alignas(64) char tail[64];
    alignas(64) char packed[scratchSize];

    for (std::size_t base = 0; base < n; base += 64) {
        const char* block = in + base;
        // Bytes at which the current line cannot be taken.
        std::uint64_t stop = 0;
        if (n - base < 64) {
            const std::size_t left = n - base;
            std::memset(tail, 'x', sizeof tail);
            std::memcpy(tail, block, left);
            block = tail;
            stop = std::uint64_t{1} << left;
        }
        const Masks m = kernel.classify(block);
        const std::uint64_t pairLf = m.lf & ((m.cr << 1U) | carry.cr);
        carry.cr = m.cr >> 63U;
        const std::uint64_t les = m.cr | (m.lf & ~pairLf);
        if (n - base <= 64) {
            // A CR as the last byte: its LF may come with the next read.
            stop |= m.cr & (std::uint64_t{1} << (n - base - 1));
        }
        const std::uint64_t zeros = prevIs(~(m.dropped | pairLf), m.comma, carry.comma) & (m.comma | les);
        const std::uint64_t firstSlash = prevIs(m.slash | les, les, carry.slash) & m.slash;
        const std::uint64_t years = prevIs(firstSlash | m.comma | les, firstSlash, carry.year) & m.comma;
        const std::uint64_t bad = prevIs(years | les, les, carry.bad) & les;
        stop |= bad | m.ctrlZ;
        const std::uint64_t keep = ~(m.dropped | m.cr | m.lf);

        // Everything in front of the first stop is written; the check for
        // room covers just that.
        const std::uint64_t before = stop != 0 ? (stop & (0 - stop)) - 1 : ~std::uint64_t{0};
        std::uint64_t events = (zeros | years | les) & before;
        const std::size_t need = count(keep & before) + count(zeros & before) +
                                 count(years & before) * yearRoom + count(les & before) * lineEndRoom;
        if (need > static_cast<std::size_t>(limit - out)) {
            break;
        }
        const std::size_t packedSize = kernel.compact(block, keep, packed);
        std::size_t from = 0;
        while (events != 0) {
            const std::uint64_t bit = events & (0 - events);
            events ^= bit;
            const std::size_t to = count(keep & (bit - 1));
            out = copyRun(out, packed + from, to - from);
            from = to;
            if ((zeros & bit) != 0) {
                *out++ = '0';
            }
            const auto at = static_cast<unsigned>(__builtin_ctzll(bit));
            if ((years & bit) != 0) {
                out = inserts.putYear(out, isLater(in + lineStart, in + base + at, inserts.currentMonth));
            }
            if ((les & bit) != 0) {
                std::memcpy(out, "\r\n", 2);
                out += 2;
                ++lines;
                lineOut = out;
                // A CR's LF is the next byte, in this block or the next.
                const bool pair =
                    at < 63 ? ((pairLf >> (at + 1)) & 1U) != 0 : (m.cr & bit) != 0 && in[base + 64] == '\n';
                lineStart = base + at + 1 + (pair ? 1 : 0);
                out = inserts.putHeader(out);
            }
        }
        if (stop != 0) {
            break;
        }
        out = copyRun(out, packed + from, packedSize - from);
    }
    result.consumed = lineStart;
    result.out = lineOut;
    result.lines = lines;
    return result;
}

}  // namespace
}  // namespace zuntconv::bulk
