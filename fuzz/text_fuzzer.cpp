// SPDX-License-Identifier: MIT
// Each text step against the literal model. Input: a byte for the month, one
// for the year, then the line. The same bytes, with the third byte choosing
// the header, the output room and where the input is cut, go through the
// record stream on every kernel this processor runs, as lines of records.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "model.hpp"
#include "text/kernels/kernel.hpp"
#include "text/kernels/testing.hpp"
#include "text/rule/rule.hpp"
#include "text/stream/record_stream.hpp"

namespace {

void check(bool same, const char* what, const std::string& input) {
    if (!same) {
        std::fprintf(stderr, "mismatch in %s for %zu bytes\n", what, input.size());
        std::abort();
    }
}

// The record stream on `in`, on every kernel, with the input cut and the
// output room chosen by `shape`: the model's bytes and fault, and nothing
// written past the room.
void checkStream(const std::string& in, unsigned shape, zuntconv::DateContext context) {
    const std::string header = shape % 2 == 0 ? "Date,Open," : std::string(shape, 'h') + ",";
    const model::Result expected = model::records(in, header, context);
    const std::size_t room = shape < 128 ? std::size_t{1} << 20 : zuntconv::RecordStream::minimumRoom + shape;
    const std::size_t cut = in.empty() ? 0 : shape % in.size();
    constexpr std::size_t guard = 64;
    std::string block(room + guard, '\xa5');
    for (const zuntconv::kernels::Kernel kernel : zuntconv::kernels::availableKernels()) {
        zuntconv::kernels::forceKernel(kernel);
        zuntconv::RecordStream stream(context, header);
        std::string output;
        std::optional<zuntconv::LineFault> fault;
        std::size_t from = 0;
        for (const std::size_t to : {cut, in.size()}) {
            while (from < to && !stream.ended() && !fault) {
                const zuntconv::StreamStep step =
                    stream.convert(in.data() + from, to - from, block.data(), room);
                check(block.find_first_not_of('\xa5', room) == std::string::npos, "stream room", in);
                output.append(block.data(), step.out);
                from += step.consumed;
                fault = step.fault;
            }
        }
        if (!fault) {
            const zuntconv::StreamStep step = stream.finish(block.data());
            output.append(block.data(), step.out);
            fault = step.fault;
        }
        check(fault.has_value() == expected.failed, "stream fault", in);
        if (fault) {
            check(fault->line == expected.line, "stream fault line", in);
            output.resize(output.size() - static_cast<std::size_t>(stream.lineOutputBefore()));
        }
        check(output == expected.output, "stream output", in);
    }
    zuntconv::kernels::forceKernel(zuntconv::kernels::chosenKernel());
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

    if (size >= 3) {
        checkStream(std::string(reinterpret_cast<const char*>(data + 3), size - 3), data[2], context);
    }
    return 0;
}
