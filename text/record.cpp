#include <charconv>
#include <cstring>

#include "kernels.hpp"
#include "text.hpp"

namespace zuntconv {

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// The year for a record whose cleaned and filled text begins at `text`; the
// usual one- or two-digit month in front of "/" is read without the general
// parser.
int yearOf(std::string_view text, DateContext context) {
    if (text.size() >= 3 && isDigit(text[0]) && (text[1] == '/' || (isDigit(text[1]) && text[2] == '/'))) {
        const int month = text[1] == '/' ? text[0] - '0' : (text[0] - '0') * 10 + (text[1] - '0');
        if (month <= context.currentMonth) {
            return context.currentYear;
        }
        return context.currentYear == 0 ? 99 : context.currentYear - 1;
    }
    return yearFor(text, context);
}

}  // namespace

ConvertedRecord convertRecordInto(std::string_view raw, DateContext context, char* out) {
    // Clean and fill the whole line first. Neither step adds or removes a "/"
    // or a ",", so the insertion point is the same one, found in the result;
    // and filling puts a "0" only after a comma, which is never the byte in
    // front of the insertion point, nor part of the leading month.
    char* end = kernels::cleanFillInto(raw.data(), raw.size(), out);
    const std::string_view filled(out, static_cast<std::size_t>(end - out));
    const YearInsertion at = findYearInsertion(filled);
    if (at.fault != DateFault::none) {
        return {out, at.fault};
    }
    char year[16];
    char* yearEnd = std::to_chars(year + 1, year + sizeof year, yearOf(filled, context)).ptr;
    year[0] = '/';
    const auto yearSize = static_cast<std::size_t>(yearEnd - year);
    char* comma = out + at.offset;
    std::memmove(comma + yearSize, comma, static_cast<std::size_t>(end - comma));
    std::memcpy(comma, year, yearSize);
    return {end + yearSize, DateFault::none};
}

}  // namespace zuntconv
