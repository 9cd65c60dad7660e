// SPDX-License-Identifier: MIT
// The year rule at an insertion point: whether the record in front of it
// belongs to the previous year.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "text/kernels/generic/little_endian.hpp"
#include "text/rule/month_reader.hpp"
#include "text/rule/rule.hpp"

namespace zuntconv::kernels {
namespace {

// The rule's isLaterMonth, for the records the short reading below cannot
// take; kept out of line and marked cold, so that the block loop keeps its
// registers where it does not call it.
[[gnu::cold, gnu::noinline]] inline bool laterByTheRule(const char* record, const char* end,
                                                        int currentMonth) {
    return isLaterMonth(std::string_view(record, static_cast<std::size_t>(end - record)), currentMonth);
}

// A line an earlier call began: its month from what that call read and the
// bytes of it here.
[[gnu::cold, gnu::noinline]] inline bool laterCarried(const MonthReader& before, const char* record,
                                                      const char* at, int currentMonth) {
    MonthReader month = before;
    month.feed(record, static_cast<std::size_t>(at - record));
    return month.isLater(currentMonth);
}

// Whether the cleaned record at `record` (its bytes up to the year's comma
// written, up to `end`) belongs to the previous year: isLaterMonth, with
// the usual "7/" and "07/" read here from the first three bytes and
// anything else left to the rule. (A table of months by the first two bytes
// took fewer instructions but made short records slower.)
inline bool isLater(const char* record, const char* end, int currentMonth) {
    std::uint32_t word = 0;
    std::memcpy(&word, record, 4);
    word = littleEndian(word);
    const auto month = static_cast<unsigned>(currentMonth);
    // "d/": the first two bytes less "0/" are the digit, at most 9; any other
    // two bytes give more.
    std::uint32_t read = (word & 0xffffU) - 0x2f30U;
    if (read > 9) {
        // "dd/": the first three bytes with "00/" taken off by xor are the
        // two digits, each below 16 and with 6 more still below 16, and a 0.
        // (A byte of 250 or more, whose 6 more would carry, fails by its own
        // high bits.)
        const std::uint32_t two = (word & 0xffffffU) ^ 0x2f3030U;
        if (((two | (two + 0x0606U)) & 0xfff0f0U) != 0) {
            return laterByTheRule(record, end, currentMonth);
        }
        // The second byte of two * (10 * 256 + 1) is the first digit times
        // ten and the second, at most 99.
        read = ((two * 0x0a01U) >> 8U) & 0xffU;
    }
    return read > month;
}

}  // namespace
}  // namespace zuntconv::kernels
