// SPDX-License-Identifier: MIT
// The byte-index controls that pack the kept bytes of 8 to their front, for
// the kernels that pack by a table lookup per 8 bytes (a shuffle on x86,
// tbl on arm64): entries 0 to 255 by the mask of kept bytes, then the same
// for the high 8 bytes of a 16-byte register (256 to 511: each index moved
// up by 8). The places past the kept bytes hold 0x80 (0x88 in the high
// half), out of range for both lookups, so their bytes come out as 0. One
// table, so that one register holds the address of both halves.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace zuntconv::kernels {
namespace {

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
        for (; k < 8; ++k) {
            control |= std::uint64_t{0x80} << (8 * k);
        }
        table[keep] = control;
        table[highHalf + keep] = control + 0x0808080808080808ULL;
    }
    return table;
}();

}  // namespace
}  // namespace zuntconv::kernels
