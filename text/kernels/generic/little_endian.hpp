// SPDX-License-Identifier: MIT
// Text read (or written) several bytes at a time as one integer, byte 0
// lowest, whatever the machine's byte order: the bytes are copied as they
// are, and littleEndian turns the copy into that integer (or the integer
// into the bytes to copy). On a little-endian machine it does nothing.
// Internal linkage, as the block loop's helpers: a kernel's file compiles
// its own copy for its own instruction set.
#pragma once

#include <bit>
#include <cstdint>

namespace zuntconv {
namespace {

template <class Word>
inline Word littleEndian(Word word) {
    static_assert(sizeof(Word) == 4 || sizeof(Word) == 8);
    if constexpr (std::endian::native == std::endian::little) {
        return word;
    } else if constexpr (sizeof(Word) == 4) {
        return __builtin_bswap32(word);
    } else {
        return __builtin_bswap64(word);
    }
}

}  // namespace
}  // namespace zuntconv
