// SPDX-License-Identifier: MIT
// The x86 kernels' compare keys and patterns, each 32 bytes for one vector
// operation. They live in memory (text/kernels/x86/keys.cpp) on purpose:
// loaded, a key goes straight into its compare, where a constant the
// compiler can see is broadcast again for every block.
#pragma once

namespace zuntconv::kernels {

struct alignas(32) Repeated {
    char bytes[32];
};
struct CompareKeys {
    Repeated droppedFold, droppedMatch;  // see droppedFold in text/rule/rule.hpp
    Repeated comma, slash, cr, lf, ctrlZ;
    Repeated zero;            // '0'
    Repeated eachBit;         // 1, 2, 4, ... 128 over each 8 bytes
    Repeated byteOfBits;      // 0 over the first 8 bytes, 1 over the next 8, ... 3
    Repeated byteOfHighBits;  // the same from 4 to 7
};
// Hidden where the object format has visibility: the kernels then reach the
// keys relative to their own code, with no register held for their address.
#if defined(__ELF__)
extern const CompareKeys compareKeys __attribute__((visibility("hidden")));
#else
extern const CompareKeys compareKeys;
#endif

}  // namespace zuntconv::kernels
