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

struct ForcedLayout {
    ThreadLayout layout = ThreadLayout::chosen;
    unsigned threads = 0;
};

ForcedLayout& forcedLayout() {
    static ForcedLayout forced;
    return forced;
}

// How the conversion uses the cores it may run on.
void layOutThreads(PipelineSettings& settings) {
    // On one core, threads only add hand-overs: it reads, converts and writes
    // in turn. On up to four, each thread reads, converts and writes chunks
    // of its own, so a chunk never leaves its core's caches (on two cores,
    // 20 to 40% faster than the layout below). Past that, one thread reads
    // and one writes, each with a core of its own, and four workers convert:
    // the writes, which go one at a time, set the pace, and a thread that
    // does nothing else keeps them going (on seven cores, 10 to 20% faster
    // than threads of their own chunks on long and quoted records, as fast
    // on the others; more workers gain nothing).
    const unsigned cores = platform::usableCores();
    settings.workerThreads = cores <= 1 ? 0 : std::min(cores, 4U);
    settings.ownChunks = cores <= 4;
    const ForcedLayout& forced = forcedLayout();
    if (forced.layout != ThreadLayout::chosen) {
        settings.ownChunks = forced.layout == ThreadLayout::turns;
    }
    if (forced.threads != 0) {
        settings.workerThreads = forced.threads;
    }
}

// The date every record takes its year from, read once. A clock outside
// the years the records' dates can carry fails the run, whatever system it
// runs on.
std::optional<Failure> readRunDate(DateContext& date) {
    platform::LocalDate local;
    if (auto failure = platform::readLocalDate(local)) {
        return failure;
    }
    if (local.year < 1 || local.year > 9999) {
        return Failure{"", 0,
                       "cannot read the local date: the clock says the year " + std::to_string(local.year) +
                           ", outside 1 to 9999"};
    }
    date = DateContext{local.month, static_cast<int>(local.year % 100)};
    return std::nullopt;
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
    // Nothing has replaced the output yet: a clock that cannot be used
    // leaves it alone.
    DateContext date;
    if (auto failure = readRunDate(date)) {
        return failure;
    }
    PipelineSettings settings;
    layOutThreads(settings);
    const ReadBytes read = [&input](char* data, std::size_t size, std::size_t& got) {
        return input.read(data, size, got);
    };
    const WriteBytes write = [&output](std::string_view bytes) { return output.write(bytes); };
    if (auto failure = convertStream(read, write, date, input.name(), settings)) {
        return failure;
    }
    return output.commit();
}

}  // namespace

void forceThreadLayout(ThreadLayout layout, unsigned threads) {
    forcedLayout() = {layout, threads};
}

std::optional<Failure> runConversion() {
    // The files are closed, and an uncommitted output removed, before a
    // failure to allocate is reported.
    return guardResources(std::string(historyName), convertFiles);
}

}  // namespace zuntconv
