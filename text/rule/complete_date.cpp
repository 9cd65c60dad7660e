// SPDX-License-Identifier: MIT
#include <cstddef>
#include <string>
#include <utility>

#include "text/rule/month_reader.hpp"
#include "text/rule/rule.hpp"

namespace zuntconv {

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

bool isLaterMonth(std::string_view record, int currentMonth) {
    // The usual form, one or two digits and the date's "/", read directly.
    if (record.size() >= 2 && isDigit(record[0])) {
        if (record[1] == '/') {
            return record[0] - '0' > currentMonth;
        }
        if (record.size() >= 3 && isDigit(record[1]) && record[2] == '/') {
            return (record[0] - '0') * 10 + (record[1] - '0') > currentMonth;
        }
    }
    // Anything else: the general reader (cleaned text holds no quote or
    // blank for it to skip).
    MonthReader reader;
    reader.feed(record.data(), record.size());
    return reader.isLater(currentMonth);
}

int yearFor(std::string_view record, DateContext context) {
    return isLaterMonth(record, context.currentMonth) ? previousYear(context.currentYear)
                                                      : context.currentYear;
}

YearInsertion findYearInsertion(std::string_view record) {
    // Both are usually within the first few bytes: a plain loop beats a
    // library search that is built for long distances.
    const std::size_t n = record.size();
    std::size_t slash = 0;
    while (slash < n && record[slash] != '/') {
        ++slash;
    }
    if (slash == n) {
        return {0, 0, DateFault::noSlash};
    }
    std::size_t comma = slash + 1;
    while (comma < n && record[comma] != ',') {
        ++comma;
    }
    if (comma == n) {
        return {slash, 0, DateFault::noCommaAfterSlash};
    }
    return {slash, comma, DateFault::none};
}

std::string_view describe(DateFault fault) {
    switch (fault) {
        case DateFault::none:
            break;
        case DateFault::noSlash:
            return R"(record has no date: no "/" in the line)";
        case DateFault::noCommaAfterSlash:
            return R"(record has no field after its date: no "," after the first "/")";
    }
    return "";
}

CompletedDate completeDate(std::string_view record, DateContext context) {
    const YearInsertion at = findYearInsertion(record);
    if (at.fault != DateFault::none) {
        return {std::string(record), at.fault};
    }
    std::string text;
    const std::string year = std::to_string(yearFor(record, context));
    text.reserve(record.size() + 1 + year.size());
    text.append(record.substr(0, at.offset));
    text.push_back('/');
    text.append(year);
    text.append(record.substr(at.offset));
    return {std::move(text), DateFault::none};
}

}  // namespace zuntconv
