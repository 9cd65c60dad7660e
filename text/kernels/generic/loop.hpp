// SPDX-License-Identifier: MIT
// The block loop every kernel of convertRecords runs. A kernel gives
// it two things for each 64-byte block: the bytes classified into bit masks,
// and the kept bytes packed to the front of a scratch buffer (or of the
// output, for a block with nothing to insert), with a "0" in front of each
// byte that needs one when the block has any. Everything else
// is arithmetic on the masks, the same for all kernels:
//
// - Line ends: every CR, and every LF that does not follow a CR, ends a line
//   (its first byte: the mask `ends`); the LF of a CR LF pair is dropped.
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
// The stages are the files beside this one: the kernel's classify (its
// masks in block.hpp), analyse.hpp, pack.hpp and write.hpp; this file runs
// them over the blocks. Each kernel's file includes it after switching on
// its instruction set, so the helpers have internal linkage: every file
// compiles its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "text/kernels/generic/analyse.hpp"
#include "text/kernels/generic/block.hpp"
#include "text/kernels/generic/pack.hpp"
#include "text/kernels/generic/write.hpp"
#include "text/kernels/kernel.hpp"
#include "text/rule/month_reader.hpp"
#include "text/rule/rule.hpp"

namespace zuntconv::kernels {
namespace {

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
                                                              const RunContext& context, Writer& w,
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
            if constexpr (shortTexts && !Kernel::offers.extract) {
                if ((m.dropped | a.b.zeros) == 0 && static_cast<std::size_t>(end - block) >= 128) {
                    const std::uint64_t pairLf = ~(a.b.keep | a.b.ends);
                    const PlacedPoints<Kernel> points{block, a.b.years | a.b.ends, a.b.ends, pairLf};
                    writePoints<Kernel, yearDigits>(points, block + (pairLf & 1U), block + 64, a.b.ends,
                                                    context, w);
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
            const bool noPoints = (a.b.years | a.b.ends) == 0;
            a.b.packed = noPoints ? w.out : packed;
            a.b.packedSize = pack<placesLineEnds<Kernel, shortTexts>>(kernel, block, m.dropped, a.b);
            if (noPoints) {
                w.out += a.b.packedSize;
                continue;
            }
            writeBlock<Kernel, shortTexts, yearDigits>(a.b, context, w);
        }
    }
    return static_cast<std::size_t>(block - in);
}

// A block cut to its first `size` bytes: its masks limited to them, and
// analysed again from the carries in front of it (`carry`) into `after`.
[[gnu::always_inline]] inline Analysis cutBlock(Masks& m, std::size_t size, const Carries& carry,
                                                Carries& after) {
    m = firstBytes(m, size);
    after = carry;
    return analyse(m, size, after);
}

// One pass over the blocks, each classified, packed and written in turn:
// holding two blocks' state at once, to keep the wide reads off the narrow
// stores, spills.
template <bool shortTexts, std::size_t yearDigits, BlockKernel Kernel>
inline __attribute__((always_inline)) KernelResult convertPass(Kernel& kernel, const char* in, std::size_t n,
                                                               char* out, std::size_t outRoom,
                                                               const RunContext& context, LineState& state) {
    const std::size_t headerSize = context.header.size();
    KernelResult result{0, out, out, 0, KernelStop::room};
    const bool lineCarried = !state.atLineStart;
    if (outRoom < storeSlack + (lineCarried ? 0 : headerSize)) {
        return result;
    }
    char* const limit = out + (outRoom - storeSlack);
    const std::size_t lineEndRoom = headerSize + 2;
    // With yearDigits, both year texts are "/" and that many digits.
    const std::size_t yearRoom = yearDigits != 0 ? 1 + yearDigits : context.yearRoom;
    const std::uint64_t worstBlock = 64 * (1 + std::uint64_t{yearRoom} + lineEndRoom);

    // A line an earlier call began goes on at `out`; any other gets its
    // header now, which is taken back below if no byte of its comes.
    Writer w{out, out, lineCarried ? out : nullptr, &state.month};
    if (!lineCarried) {
        w.out = putHeader(context, out);
        w.record = w.out;
    }
    Carries carry = state.carries;
    alignas(64) char tail[64];
    alignas(64) char packed[scratchSize];
    std::size_t base =
        wholeBlocks<shortTexts, yearDigits>(kernel, in, n, limit, worstBlock, context, w, carry, packed);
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
            a = cutBlock(m, size, carry, after);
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
                a = cutBlock(m, size, carry, after);
            }
        }
        b.packed = packed;
        b.packedSize = pack<placesLineEnds<Kernel, shortTexts>>(kernel, block, m.dropped, b);
        writeBlock<Kernel, shortTexts, yearDigits>(b, context, w);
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
                                                                 std::size_t outRoom, const RunContext& given,
                                                                 LineState& state) {
    // A copy on this call's stack, which no store to the output can touch:
    // the loops keep its fields in registers rather than reading them again
    // after every store.
    const RunContext context = given;
    // The usual case, with its own pass: both year texts of one length, and
    // the header short enough to go with each CR LF.
    const bool shortTexts = context.headerInline && !context.wide;
    if (shortTexts && context.yearDigits == 2) {
        return convertPass<true, 2>(kernel, in, n, out, outRoom, context, state);
    }
    if (shortTexts && context.yearDigits == 1) {
        return convertPass<true, 1>(kernel, in, n, out, outRoom, context, state);
    }
    if (context.yearDigits == 2) {
        return convertPass<false, 2>(kernel, in, n, out, outRoom, context, state);
    }
    return convertPass<false, 0>(kernel, in, n, out, outRoom, context, state);
}

}  // namespace
}  // namespace zuntconv::kernels
