// SPDX-License-Identifier: MIT
#include "text/kernels/x86/keys.hpp"

#include "text/rule/rule.hpp"

#if defined(__x86_64__)

namespace zuntconv::kernels {

namespace {

constexpr Repeated repeated(char c) {
    Repeated r{};
    for (char& b : r.bytes) {
        b = c;
    }
    return r;
}

// Evaluates byteAt at each index: for i = 10 the three patterns below give 4, 1 and 5, so
// byteMasks tests bit 10 there for the low half and bit 42 for the high.
constexpr Repeated pattern(char (*byteAt)(unsigned i)) {
    Repeated r{};
    for (unsigned i = 0; i < 32; ++i) {
        r.bytes[i] = byteAt(i);
    }
    return r;
}

}  // namespace

// Filled by position, in the order CompareKeys declares its members: all share one type, so a
// swapped pair would still compile.
const CompareKeys compareKeys = {
    repeated(droppedFold),
    repeated(droppedMatch),
    repeated(','),
    repeated('/'),
    repeated(lineEnds::cr),
    repeated(lineEnds::lf),
    repeated(lineEnds::ctrlZ),
    repeated('0'),
    pattern([](unsigned i) { return static_cast<char>(1U << (i % 8)); }),
    pattern([](unsigned i) { return static_cast<char>(i / 8); }),
    pattern([](unsigned i) { return static_cast<char>(4 + i / 8); }),
};

}  // namespace zuntconv::kernels

#endif
