// SPDX-License-Identifier: MIT
// The year rule at an insertion point: whether the record in front of it
// belongs to the previous year, and the first bytes of its year's text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "text/kernels/generic/little_endian.hpp"
#include "text/kernels/kernel.hpp"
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

// The month of the usual "7/" and "07/", read from the first three bytes of
// a cleaned record into `month` (0 to 99); false for any other record, whose
// month is left to the rule. (A table of months by the first two bytes took
// fewer instructions but made short records slower.)
inline __attribute__((always_inline)) bool readShortMonth(const char* record, std::size_t& month) {
    std::uint32_t word = 0;
    std::memcpy(&word, record, 4);
    word = littleEndian(word);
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
            return false;
        }
        // The second byte of two * (10 * 256 + 1) is the first digit times
        // ten and the second, at most 99.
        read = ((two * 0x0a01U) >> 8U) & 0xffU;
    }
    month = read;
    return true;
}

// Whether the cleaned record at `record` (its bytes up to the year's comma
// written, up to `end`) belongs to the previous year: a usual month by the
// run's table of months, anything else by the rule.
inline bool isLater(const char* record, const char* end, const RunContext& context) {
    std::size_t month = 0;
    if (!readShortMonth(record, month)) [[unlikely]] {
        return laterByTheRule(record, end, context.currentMonth);
    }
    return context.laterByMonth[month] != 0;
}

// The first 4 bytes of the previous year's text or the current one's.
inline std::uint32_t yearWordOf(bool later, const RunContext& context) {
    std::uint32_t word = 0;
    std::memcpy(&word, context.yearWords[later ? 1 : 0], 4);
    return word;
}

}  // namespace
}  // namespace zuntconv::kernels
