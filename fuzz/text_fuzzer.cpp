// SPDX-License-Identifier: MIT
// Each text step, and the one-pass forms the run uses, against the literal
// model. Input: a byte for the month, one for the year, then the line.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "model.hpp"
#include "text/kernels.hpp"
#include "text/text.hpp"

namespace {

void check(bool same, const char* what, const std::string& input) {
    if (!same) {
        std::fprintf(stderr, "mismatch in %s for %zu bytes\n", what, input.size());
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    const zuntconv::DateContext context{data[0] % 12 + 1, data[1] % 100};
    const std::string line(reinterpret_cast<const char*>(data + 2), size - 2);

    const std::string cleaned = zuntconv::cleanLine(line);
    check(cleaned == model::clean(line), "cleanLine", line);
    check(zuntconv::fillEmptyFields(line) == model::fill(line), "fillEmptyFields", line);

    const zuntconv::CompletedDate dated = zuntconv::completeDate(cleaned, context);
    const std::optional<std::string> modelDated = model::complete(cleaned, context);
    check((dated.fault == zuntconv::DateFault::none) == modelDated.has_value(), "completeDate fault", line);
    if (modelDated) {
        check(dated.text == *modelDated, "completeDate", line);
    }

    std::string out(zuntconv::maxConvertedSize(line.size()), '\0');
    const zuntconv::ConvertedRecord record = zuntconv::convertRecordInto(line, context, out.data());
    check(record.fault == dated.fault, "convertRecordInto fault", line);
    if (modelDated) {
        out.resize(static_cast<std::size_t>(record.end - out.data()));
        check(out == model::fill(*modelDated), "convertRecordInto", line);
    }

    std::string vector(zuntconv::kernels::cleanFillRoom(line.size()), '\0');
    vector.resize(static_cast<std::size_t>(
        zuntconv::kernels::cleanFillInto(line.data(), line.size(), vector.data()) - vector.data()));
    check(vector == model::fill(cleaned), "cleanFillInto", line);
    return 0;
}
