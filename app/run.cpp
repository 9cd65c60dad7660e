// SPDX-License-Identifier: MIT
#include "run.hpp"

#include <algorithm>
#include <string>

#include "platform.hpp"
#include "resource_failure.hpp"
#include "stream/pipeline.hpp"
#include "testing.hpp"

namespace zuntconv {

namespace {

// A layout a benchmark asked for, in place of the run's own choice.
struct ForcedLayout {
    std::optional<ThreadLayout> layout;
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
    settings.layout = cores <= 1   ? ThreadLayout::inTurn
                      : cores <= 4 ? ThreadLayout::ownChunks
                                   : ThreadLayout::workers;
    settings.threads = cores <= 1 ? 0 : std::min(cores, 4U);
    const ForcedLayout& forced = forcedLayout();
    if (forced.layout) {
        settings.layout = *forced.layout;
    }
    if (forced.threads != 0) {
        settings.threads = forced.threads;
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
    date = dateContextOf(local.year, local.month);
    return std::nullopt;
}

// The history read from its file, the output written to its own.
class FileSource final : public ByteSource {
public:
    explicit FileSource(platform::InputFile& file) : file_(file) {}
    std::optional<Failure> read(char* data, std::size_t size, std::size_t& got) override {
        return file_.read(data, size, got);
    }

private:
    platform::InputFile& file_;
};

class FileSink final : public ByteSink {
public:
    explicit FileSink(platform::OutputFile& file) : file_(file) {}
    std::optional<Failure> write(std::string_view bytes) override { return file_.write(bytes); }

private:
    platform::OutputFile& file_;
};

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
    FileSource source(input);
    FileSink sink(output);
    if (auto failure = convertStream(source, sink, date, input.name(), settings)) {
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

bool convertAndReport() {
    if (!reserveMemoryForFailures()) {
        writeFailure(historyName, 0, outOfMemory, platform::reportFailure);
        return false;
    }
    if (const auto failure = runConversion()) {
        platform::reportFailure(formatFailure(*failure));
        return false;
    }
    return true;
}

}  // namespace zuntconv
