// SPDX-License-Identifier: MIT
// What a kernel gives the block loop, and the loop's forms of the members a
// kernel may go without. Included, as every header of generic/, inside a
// kernel's file after it has switched on its instruction set: the helpers
// have internal linkage, so that every kernel compiles its own.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zuntconv::kernels {
namespace {

// One block's bytes of interest, bit i for byte i.
struct Masks {
    std::uint64_t dropped = 0;  // the bytes of isDropped
    std::uint64_t comma = 0;
    std::uint64_t slash = 0;
    std::uint64_t cr = 0;
    std::uint64_t lf = 0;
    std::uint64_t ctrlZ = 0;
};

// The members a kernel may go without, one flag each. Every kernel names all
// five in its own `offers` (true where it defines the member), so that going
// without one is written down; BlockKernel holds each flag to the member.
struct Offers {
    bool count;    // static std::size_t count(std::uint64_t bits): the set bits
    bool lowest;   // static std::size_t lowest(std::uint64_t bits): the lowest set bit's index
    bool copy32;   // static void copy32(char* out, const char* from): 32 bytes in one move
    bool extract;  // static std::uint64_t extract(std::uint64_t bits, std::uint64_t mask): a fast pext
    bool compactDroppedAsZeros;  // compactDroppedAsZeros(block, keep, out), below
};

// What a kernel implements for the block loop, on one 64-byte block at a
// time (64 readable bytes at `block`):
// - classify: stage 1, the block's bytes of interest as masks;
// - compact: the bytes of `keep` packed to the front of `out` (a scratch of
//   scratchSize bytes, or the output with at least as much room, which it
//   may scribble on past them), returning their count;
// - compactWithZeros: the same with a "0" in front of each byte of `zeros`,
//   returning the count with the "0"s;
// - offers: the optional members it has. compactDroppedAsZeros is compact
//   with a "0" in place of each dropped byte that `keep` holds (pack() uses
//   it when every "0" of a block can take a dropped byte's place); with
//   extract, the points' places come from one extract (PlacedPoints).
// Without count, lowest or copy32 the loop takes the plain forms below.
template <class Kernel>
concept BlockKernel = requires(Kernel& kernel, const char* block, std::uint64_t keep, std::uint64_t zeros,
                               char* out) {
    { kernel.classify(block) } -> std::same_as<Masks>;
    { kernel.compact(block, keep, out) } -> std::same_as<std::size_t>;
    { kernel.compactWithZeros(block, keep, zeros, out) } -> std::same_as<std::size_t>;
    { Kernel::offers } -> std::same_as<const Offers&>;
}
&&(Kernel::offers.count ==
   requires(std::uint64_t bits) {
       { Kernel::count(bits) } -> std::same_as<std::size_t>;
   }) &&
    (Kernel::offers.lowest ==
     requires(std::uint64_t bits) {
         { Kernel::lowest(bits) } -> std::same_as<std::size_t>;
     }) &&
    (Kernel::offers.copy32 == requires(char* out, const char* from) { Kernel::copy32(out, from); }) &&
    (Kernel::offers.extract ==
     requires(std::uint64_t bits) {
         { Kernel::extract(bits, bits) } -> std::same_as<std::uint64_t>;
     }) &&
    (Kernel::offers.compactDroppedAsZeros ==
     requires(Kernel & kernel, const char* block, std::uint64_t keep, char* out) {
         { kernel.compactDroppedAsZeros(block, keep, out) } -> std::same_as<std::size_t>;
     });

inline unsigned count(std::uint64_t bits) {
    return static_cast<unsigned>(__builtin_popcountll(bits));
}

// The set bits of `bits`, by the kernel's own count where it has one (the
// plain count keeps its own type: widened to size_t it costs more).
template <class Kernel>
inline __attribute__((always_inline)) auto countOf(std::uint64_t bits) {
    if constexpr (Kernel::offers.count) {
        return Kernel::count(bits);
    } else {
        return count(bits);
    }
}

// 32 bytes from `from` to `out`, in one move where the kernel has one:
// GCC splits a 32-byte memcpy in two for processors in general.
template <class Kernel>
inline __attribute__((always_inline)) void copy32(char* out, const char* from) {
    if constexpr (Kernel::offers.copy32) {
        Kernel::copy32(out, from);
    } else {
        std::memcpy(out, from, 32);
    }
}

// The index of the lowest set bit of `bits` (not 0), by the kernel's own
// where it has one.
template <class Kernel>
inline __attribute__((always_inline)) std::size_t lowestOf(std::uint64_t bits) {
    if constexpr (Kernel::offers.lowest) {
        return Kernel::lowest(bits);
    } else {
        return std::size_t{static_cast<unsigned>(__builtin_ctzll(bits))};
    }
}

}  // namespace
}  // namespace zuntconv::kernels
