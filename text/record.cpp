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
    // Cleaning drops only quotes and blanks, so the first "/" and the first ","
    // after it are the same bytes before and after cleaning: the insertion
    // point can be found in the raw line.
    const YearInsertion at = findYearInsertion(raw);
    if (at.fault != DateFault::none) {
        return {out, at.fault};
    }
    // The date's side, usually a few bytes. The byte in front of the
    // insertion point is never a comma once cleaned, so filling each side on
    // its own gives the same result as filling the whole.
    char* end = at.offset < 16 ? kernels::cleanFillShort(raw.data(), at.offset, raw.size(), out)
                               : kernels::cleanFillInto(raw.data(), at.offset, out);

    // The month is the number the cleaned text begins with. Filling only puts
    // a "0" after a comma, which ends a number anyway, so it can be read here.
    const int year = yearOf(std::string_view(out, static_cast<std::size_t>(end - out)), context);
    *end++ = '/';
    end = std::to_chars(end, end + 16, year).ptr;
    end = kernels::cleanFillInto(raw.data() + at.offset, raw.size() - at.offset, end);
    return {end, DateFault::none};
}

}  // namespace zuntconv
