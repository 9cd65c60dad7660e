// SPDX-License-Identifier: MIT
#include <cstddef>
#include <string>
#include <utility>

#include "text/rule/month_reader.hpp"
#include "text/rule/rule.hpp"

namespace zuntconv {

// Completes a record's date: the number the record begins with decides the year, and the year goes
// in front of the first comma after the first slash. completeDate looks for that place first and
// works out the year only when there is one. Only the month reading skips quotes and blanks; the
// text itself is copied with them.
bool isLaterMonth(std::string_view record, int currentMonth) {
    MonthReader reader;
    reader.feed(record.data(), record.size());
    return reader.isLater(currentMonth);
}

// With month 3 and year 0 in the context, a record beginning "12/" gets 99 and one beginning "3/"
// gets 0.
int yearFor(std::string_view record, DateContext context) {
    return yearOf(isLaterMonth(record, context.currentMonth), context);
}

std::string yearText(int year) {
    return std::to_string(year);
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
    // Commas in front of the slash do not count: "1,2/3,4" gives slash 3 and comma 5.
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
    const std::string year = yearText(yearFor(record, context));
    text.reserve(record.size() + 1 + year.size());
    text.append(record.substr(0, at.offset));
    text.push_back('/');
    text.append(year);
    // The comma at the offset comes along here, so "12/31,5" with year 24 becomes "12/31/24,5".
    text.append(record.substr(at.offset));
    return {std::move(text), DateFault::none};
}

}  // namespace zuntconv
