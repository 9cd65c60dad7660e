#include "run.hpp"

#include <cstddef>
#include <memory>

#include "buffer.hpp"
#include "conversion.hpp"
#include "platform.hpp"

namespace zuntconv {

namespace {

constexpr std::string_view historyName = "ZUNTHIST.PRN";
constexpr std::string_view outputName = "ZUNTMETA.PRN";

// Large blocks keep the system calls few; output is written once a block's
// worth has gathered.
constexpr std::size_t readBlockSize = std::size_t{1} << 18;
constexpr std::size_t writeBlockSize = std::size_t{1} << 18;

}  // namespace

std::optional<Failure> runConversion() {
    platform::prepareProcess();

    // The history is opened first: a missing history leaves the output alone.
    platform::InputFile input;
    if (auto failure = input.open(historyName)) {
        return failure;
    }
    platform::OutputFile output;
    if (auto failure = output.begin(outputName, input)) {
        return failure;
    }

    HistoryConverter converter(platform::localDateContext());
    auto toFailure = [&](LineFault fault) {
        return Failure{input.name(), fault.line, std::move(fault.message)};
    };

    const auto block = std::make_unique_for_overwrite<char[]>(readBlockSize);
    char* const data = block.get();
    Buffer out;
    while (!converter.ended()) {
        std::size_t got = 0;
        if (auto failure = input.read(data, readBlockSize, got)) {
            return failure;
        }
        if (got == 0) {
            break;
        }
        if (auto fault = converter.feed(std::string_view(data, got), out)) {
            return toFailure(std::move(*fault));
        }
        if (out.size() >= writeBlockSize) {
            if (auto failure = output.write(out.view())) {
                return failure;
            }
            out.clear();
        }
    }
    if (auto fault = converter.finish(out)) {
        return toFailure(std::move(*fault));
    }
    if (auto failure = output.write(out.view())) {
        return failure;
    }
    return output.commit();
}

}  // namespace zuntconv
