// SPDX-License-Identifier: MIT
// Each text step, and the one-pass forms the run uses, against the literal
// model. Input: a byte for the month, one for the year, then the line. The
// same bytes, with the third byte choosing the output room, go through the
// bulk converter on every kernel this processor runs, as lines of records.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "model.hpp"
#include "text/bulk.hpp"
#include "text/kernels.hpp"
#include "text/text.hpp"

namespace {

void check(bool same, const char* what, const std::string& input) {
    if (!same) {
        std::fprintf(stderr, "mismatch in %s for %zu bytes\n", what, input.size());
        std::abort();
    }
}

// The bulk converter on `in` with a room chosen by `roomByte`: what it takes
// must be whole lines as the model gives them, all of them with ample room,
// and nothing may be written past the room.
void checkBulk(const std::string& in, unsigned roomByte, zuntconv::DateContext context) {
    const std::string header = roomByte % 2 == 0 ? "Date,Open," : std::string(roomByte, 'h') + ",";
    const zuntconv::BulkContext ctx(header, context);
    const model::Bulk expected = model::bulk(in, header, context);
    const std::size_t ample = zuntconv::bulkRoomFor(in.size(), header.size(), 3);
    const std::size_t room = roomByte < 128 ? ample : (ample * (roomByte - 128)) / 128;
    const std::unique_ptr<char[]> bytes(new char[in.size() + 1]);
    std::memcpy(bytes.get(), in.data(), in.size());
    constexpr std::size_t guard = 64;
    for (const zuntconv::kernels::BulkKernel kernel : zuntconv::kernels::availableBulkKernels()) {
        zuntconv::kernels::forceBulkKernel(kernel);
        std::string out(room + guard, '\xa5');
        const zuntconv::BulkResult r =
            zuntconv::convertWholeLines(bytes.get(), in.size(), out.data(), room, ctx);
        check(out.find_first_not_of('\xa5', room) == std::string::npos, "convertWholeLines room", in);
        check(r.lines < expected.ends.size(), "convertWholeLines lines", in);
        if (room == ample) {
            check(r.lines + 1 == expected.ends.size(), "convertWholeLines all lines", in);
        }
        const auto [consumed, size] = expected.ends[r.lines];
        check(r.consumed == consumed, "convertWholeLines consumed", in);
        check(std::string_view(out.data(), static_cast<std::size_t>(r.out - out.data())) ==
                  std::string_view(expected.output).substr(0, size),
              "convertWholeLines output", in);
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

    if (size >= 3) {
        checkBulk(std::string(reinterpret_cast<const char*>(data + 3), size - 3), data[2], context);
    }
    return 0;
}
