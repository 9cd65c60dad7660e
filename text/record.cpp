// SPDX-License-Identifier: MIT
#include <charconv>
#include <cstring>

#include "kernels.hpp"
#include "text.hpp"

namespace zuntconv {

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
    const int year = yearFor(std::string_view(out, static_cast<std::size_t>(end - out)), context);
    *end++ = '/';
    end = std::to_chars(end, end + 16, year).ptr;
    end = kernels::cleanFillInto(raw.data() + at.offset, raw.size() - at.offset, end);
    return {end, DateFault::none};
}

}  // namespace zuntconv
