// SPDX-License-Identifier: MIT
// The portable kernel: the masks and the packing byte by byte.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "text/kernels/generic/loop.hpp"

namespace zuntconv::kernels {

namespace {

struct PortableKernel {
    // Plain C++ only: the loop's own count, lowest bit and 32-byte copy, no
    // bit extract, and "0"s always packed in by compactWithZeros.
    static constexpr Offers offers{
        .count = false, .lowest = false, .copy32 = false, .extract = false, .compactDroppedAsZeros = false};
    // Its count is no one instruction on most of the machines it runs on.
    static constexpr bool linesCountedAtEnds = true;

    static Masks classify(const char* p) {
        Masks m;
        for (unsigned i = 0; i < 64; ++i) {
            const char c = p[i];
            const std::uint64_t bit = std::uint64_t{1} << i;
            // The rule's two bytes compared here, not through isDropped:
            // through the call GCC compiles this loop otherwise.
            m.dropped |= (c == dropped::quote || c == dropped::blank) ? bit : 0;
            m.comma |= c == ',' ? bit : 0;
            m.slash |= c == '/' ? bit : 0;
            m.cr |= c == lineEnds::cr ? bit : 0;
            m.lf |= c == lineEnds::lf ? bit : 0;
            m.ctrlZ |= c == lineEnds::ctrlZ ? bit : 0;
        }
        return m;
    }

    static std::size_t compact(const char* p, std::uint64_t keep, char* out) {
        std::size_t k = 0;
        for (unsigned i = 0; i < 64; ++i) {
            out[k] = p[i];
            k += (keep >> i) & 1U;
        }
        return k;
    }

    static std::size_t compactWithZeros(const char* p, std::uint64_t keep, std::uint64_t zeros, char* out) {
        std::size_t k = 0;
        // A block that keeps every byte (most of a long record's) moves on
        // by one for each byte, with no test of keep.
        if (~keep == 0) {
            for (unsigned i = 0; i < 64; ++i) {
                out[k] = '0';
                k += (zeros >> i) & 1U;
                out[k++] = p[i];
            }
            return k;
        }
        for (unsigned i = 0; i < 64; ++i) {
            out[k] = '0';
            k += (zeros >> i) & 1U;
            out[k] = p[i];
            k += (keep >> i) & 1U;
        }
        return k;
    }
};

}  // namespace

KernelResult convertPortable(const char* in, std::size_t n, char* out, std::size_t outRoom,
                             const RunContext& context, LineState& state) {
    PortableKernel kernel;
    return convertBlocks(kernel, in, n, out, outRoom, context, state);
}

}  // namespace zuntconv::kernels
