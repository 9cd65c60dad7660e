// SPDX-License-Identifier: MIT
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>

#include "text/kernels/kernel.hpp"
#include "text/rule/rule.hpp"

namespace zuntconv {

RunContext::RunContext(std::string_view headerPrefix, DateContext date)
    : header(headerPrefix), currentMonth(date.currentMonth) {
    // The current year first, then the previous one.
    const std::string years[2] = {yearText(yearOf(false, date)), yearText(yearOf(true, date))};
    std::size_t digitCount[2] = {};
    for (std::size_t i = 0; i < 2; ++i) {
        // Capping at 15 leaves the last byte of the 16-byte array zero, whatever length the year
        // text has.
        digitCount[i] = std::min(years[i].size(), sizeof digits[i] - 1);
        std::memcpy(digits[i], years[i].data(), digitCount[i]);
    }
    yearRoom = 1 + std::max(digitCount[0], digitCount[1]);
    // 0 sends writeBlockAny to read each line's month at its year's comma, since digits of unequal
    // length cannot be patched into a fixed room afterwards.
    yearDigits = digitCount[0] == digitCount[1] ? digitCount[0] : 0;
    // A 61-byte header still goes inline (61 + 3 = 64); from 62 on, writeBlockAny calls putHeader
    // after each line end.
    headerInline = header.size() + 3 <= slot;
    for (unsigned kind = 0; kind < kinds; ++kind) {
        const bool isYear = (kind & year) != 0;
        const bool isEnd = (kind & lineEnd) != 0;
        // Kinds 3, 4, 6 and 7 are skipped and keep size 0; 0, 1, 2 and 5 go on.
        if ((isYear && isEnd) || ((kind & previousYear) != 0 && !isYear)) {
            continue;
        }
        std::size_t n = 0;
        char* t = text[kind];
        if (isYear) {
            const std::size_t which = (kind & previousYear) != 0 ? 1 : 0;
            t[n++] = '/';
            std::memcpy(t + n, digits[which], digitCount[which]);
            n += digitCount[which];
        }
        if (isEnd) {
            std::memcpy(t + n, lineEnds::output.data(), lineEnds::output.size());
            n += lineEnds::output.size();
            // Set even when the header is not inline: writeBlockAny adds it and the header's size
            // to find where the next record begins.
            beforeHeader[kind] = static_cast<std::uint8_t>(n);
            if (headerInline) {
                std::memcpy(t + n, header.data(), header.size());
                n += header.size();
            }
        }
        size[kind] = static_cast<std::uint8_t>(n);
        wide = wide || n > 32;
    }
    // A one-digit year leaves zero bytes behind it here; putYear stores all 4 but advances by 2,
    // so the next run overwrites them.
    std::memcpy(yearWords[0], text[year], 4);
    std::memcpy(yearWords[1], text[year | previousYear], 4);
    for (std::size_t month = 0; month < shortMonths; ++month) {
        laterByMonth[month] = isLaterMonth(std::to_string(month) + "/", currentMonth) ? 1 : 0;
        std::memcpy(&yearWordByMonth[month], yearWords[laterByMonth[month]], 4);
    }
}

}  // namespace zuntconv
