// SPDX-License-Identifier: MIT
// The rule, stated once: the bytes it drops, the line ends, the year rule,
// and the text steps applied to every line as plain functions. Each works
// on bytes only (no character-set conversion) and keeps no state. The
// header goes through cleanLine; the records go through a kernel
// (text/kernels/kernel.hpp), which uses the constants here and which the
// tests and fuzzers hold against these steps.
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

// The context of a local date: of its year, a record's date carries only the
// last two digits.
constexpr DateContext dateContextOf(long long year, int month) {
    return DateContext{month, static_cast<int>(year % 100)};
}

// The bytes cleaning drops: the double quote and the blank.
namespace dropped {
constexpr char quote = '"';
constexpr char blank = ' ';
}  // namespace dropped
constexpr bool isDropped(char c) {
    return c == dropped::quote || c == dropped::blank;
}

// The same set as one compare, for the vector kernels: a byte with the bit
// droppedFold set is droppedMatch exactly when it is dropped.
constexpr char droppedFold = dropped::quote ^ dropped::blank;
constexpr char droppedMatch = dropped::quote | dropped::blank;
constexpr bool foldFindsTheDropped() {
    for (int b = 0; b < 256; ++b) {
        const auto c = static_cast<char>(b);
        if (isDropped(c) != (static_cast<char>(c | droppedFold) == droppedMatch)) {
            return false;
        }
    }
    return true;
}
static_assert(foldFindsTheDropped());

// Line ends. In the history a CR, an LF, or a CR LF pair (its LF belongs to
// the CR) ends a line, and a Ctrl-Z ends the file; an output line ends in
// CR LF.
namespace lineEnds {
constexpr char cr = '\r';
constexpr char lf = '\n';
constexpr char ctrlZ = '\x1a';
constexpr bool endsLine(char c) {
    return c == cr || c == lf;
}
constexpr std::string_view output = "\r\n";
}  // namespace lineEnds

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

// The year rule. A record whose month (the number it begins with) is later
// than the current month belongs to the previous year; any other to the
// current one. isLaterMonth reads the number as MonthReader does.
bool isLaterMonth(std::string_view record, int currentMonth);

// The year before `year` (two digits): the year before 0 (2000) is 99.
constexpr int previousYear(int year) {
    return year == 0 ? 99 : year - 1;
}

// The year number to insert: the current year, or the previous one for a
// later month.
constexpr int yearOf(bool laterMonth, DateContext context) {
    return laterMonth ? previousYear(context.currentYear) : context.currentYear;
}
int yearFor(std::string_view record, DateContext context);

// The year as inserted: its decimal digits, without leading zeros (5, not
// 05).
std::string yearText(int year);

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
