// SPDX-License-Identifier: MIT
// Stage 3 of a block: its kept bytes packed, with the "0"s of empty fields
// in.
#pragma once

#include <cstddef>
#include <cstdint>

#include "text/kernels/generic/analyse.hpp"
#include "text/kernels/generic/block.hpp"

namespace zuntconv::kernels {
namespace {

// The scratch for one block's packed bytes (the "0"s already in), with room
// for the wide reads of
// copyRun past them. A block packs to at most 127 bytes (64 kept and a "0"
// in front of each comma after the first).
constexpr std::size_t scratchSize = 128 + 128;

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
    const std::uint64_t placeholders = placed ? b.ends : 0;
    if (b.zeros == 0) {
        b.keep |= placeholders;
        return kernel.compact(block, b.keep, b.packed);
    }
    if constexpr (Kernel::offers.compactDroppedAsZeros) {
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

}  // namespace
}  // namespace zuntconv::kernels
