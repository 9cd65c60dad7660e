// SPDX-License-Identifier: MIT
// The text steps applied to every line of a history file, as plain
// functions: the readable statement of the rule. Each works on bytes only
// (no character-set conversion) and keeps no state. The header goes through
// cleanLine; the records go through the block loop (text/kernel.hpp), which
// the tests and fuzzers hold against these steps.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zuntconv {

// The run's view of the calendar: taken once from the local date.
struct DateContext {
    int currentMonth = 1;  // 1 to 12
    int currentYear = 0;   // last two digits of the year, 0 to 99
};

// Removes every double quote and every blank; everything else stays in order.
// The append form writes into a caller's text.
std::string cleanLine(std::string_view line);
void appendCleanLine(std::string_view line, std::string& out);

// Why a record's date cannot be completed.
enum class DateFault {
    none,
    noSlash,           // the record holds no "/"
    noCommaAfterSlash  // no "," follows the first "/"
};

// Where the year goes: in front of the first "," at or after the first "/".
struct YearInsertion {
    std::size_t slash = 0;   // the first "/"
    std::size_t offset = 0;  // the "," in front of which the year goes
    DateFault fault = DateFault::none;
};
YearInsertion findYearInsertion(std::string_view record);

// A readable reason for a fault, for error reports.
std::string_view describe(DateFault fault);

// True when the number the record begins with is a later month than the
// current one, so the record belongs to the previous year.
bool isLaterMonth(std::string_view record, int currentMonth);

// The year before `year` (two digits): the year before 0 (2000) is 99.
constexpr int previousYear(int year) {
    return year == 0 ? 99 : year - 1;
}

// The year number to insert: the current year, or the previous one for a
// later month.
int yearFor(std::string_view record, DateContext context);

// Inserts "/" and the year in front of the first "," after the first "/".
// A record without such a place is returned unchanged with the fault set.
struct CompletedDate {
    std::string text;
    DateFault fault = DateFault::none;
};
CompletedDate completeDate(std::string_view record, DateContext context);

// Writes "0" between every two adjacent commas, and after a trailing comma.
std::string fillEmptyFields(std::string_view record);

}  // namespace zuntconv
