// SPDX-License-Identifier: MIT
#include "run.hpp"

#include <algorithm>

#include "pipeline.hpp"
#include "platform.hpp"
#include "resource_failure.hpp"

namespace zuntconv {

namespace {

constexpr std::string_view historyName = "ZUNTHIST.PRN";
constexpr std::string_view outputName = "ZUNTMETA.PRN";

unsigned workerThreads() {
    // On one core, threads only add hand-overs: it reads, converts and writes
    // in turn. Beyond that each thread reads, converts and writes blocks of
    // its own, taking turns at the reading and the writing, so a block never
    // leaves its core's caches. Four keep up with the writes, which go one at
    // a time; more were measured slower.
    const unsigned cores = platform::usableCores();
    return cores <= 1 ? 0 : std::min(cores, 4U);
}

std::optional<Failure> convertFiles() {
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

}  // namespace

std::optional<Failure> runConversion() {
    // The files are closed, and an uncommitted output removed, before a
    // failure to allocate is reported.
    return guardResources(std::string(historyName), convertFiles);
}

}  // namespace zuntconv
