// SPDX-License-Identifier: MIT
#include "run.hpp"

#include <algorithm>

#include "pipeline.hpp"
#include "platform.hpp"

namespace zuntconv {

namespace {

constexpr std::string_view historyName = "ZUNTHIST.PRN";
constexpr std::string_view outputName = "ZUNTMETA.PRN";

unsigned workerThreads() {
    // One thread reads and one writes, both mostly waiting on the system;
    // a worker per core converts (measured: on two cores, two workers beat
    // one). A few are enough to keep up with the copying.
    const unsigned cores = platform::usableCores();
    return cores <= 1 ? 0 : std::min(cores, 4U);
}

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
    PipelineSettings settings;
    settings.workerThreads = workerThreads();
    const ReadBytes read = [&input](char* data, std::size_t size, std::size_t& got) {
        return input.read(data, size, got);
    };
    const WriteBytes write = [&output](std::string_view bytes) { return output.write(bytes); };
    if (auto failure = convertStream(read, write, platform::localDateContext(), input.name(), settings)) {
        return failure;
    }
    return output.commit();
}

}  // namespace zuntconv
