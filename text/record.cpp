#include <charconv>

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
    // The month is read from the cleaned text in front of the date's "/",
    // written provisionally where the output goes.
    char* prefixEnd = kernels::cleanInto(raw.data(), at.slash, out);
    const int year = yearFor(std::string_view(out, static_cast<std::size_t>(prefixEnd - out)), context);

    // The byte in front of the insertion point is never a comma once cleaned,
    // so filling each side on its own gives the same result as filling the whole.
    char* end = kernels::cleanFillInto(raw.data(), at.offset, out);
    *end++ = '/';
    end = std::to_chars(end, end + 16, year).ptr;
    end = kernels::cleanFillInto(raw.data() + at.offset, raw.size() - at.offset, end);
    return {end, DateFault::none};
}

}  // namespace zuntconv
