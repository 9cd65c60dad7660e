// SPDX-License-Identifier: MIT
#include "stream/pipeline.hpp"

#include <algorithm>
#include <utility>

#include "resource_failure.hpp"
#include "stream/chunks.hpp"
#include "stream/turns.hpp"
#include "stream/workers.hpp"
#include "text/stream/history.hpp"

namespace zuntconv {

namespace {

// Reads, converts and writes in turn on this thread until the history ends,
// or until `enough` bytes are read once the records have begun. A Ctrl-Z
// inside a chunk is found by the converter, which stops there: the reader
// looks only at the bytes it carries past the chunk, not at every byte.
RunProgress convertInTurn(ChunkReader& reader, HistoryConverter& converter, Chunk& chunk,
                          const ChunkOutput& output, std::uint64_t enough) {
    std::uint64_t bytesRead = 0;
    while (!converter.inRecords() || bytesRead < enough) {
        if (auto failure = reader.fill(chunk, ChunkReader::CtrlZ::inCarry)) {
            return {std::move(failure)};
        }
        bytesRead += chunk.input.size();
        if (auto failure =
                convertAndWrite(converter, chunk.input.view(), chunk.last, chunk.output, output, 0)) {
            return {std::move(failure)};
        }
        if (!chunk.last && converter.ended()) {
            // Its last line is ended as at the end of the history.
            if (auto failure = convertAndWrite(converter, {}, true, chunk.output, output, 0)) {
                return {std::move(failure)};
            }
            return {std::nullopt, true};
        }
        if (chunk.last) {
            return {std::nullopt, true};
        }
    }
    return {};
}

// The records past the first chunks, on threads laid out as `settings` say;
// unfinished, with nothing read, when no thread could take part.
RunProgress convertInParallel(ChunkReader& reader, const HistoryConverter& converter,
                              const ChunkOutput& output, const PipelineSettings& settings) {
    // The results go on from where the converter on this thread stopped.
    OrderedWriter writer(output, converter.records(), converter.linesTaken() - converter.records().lines());
    const unsigned threads = settings.threads;
    const std::size_t inputRoom = 2 * settings.readSize;
    if (settings.layout == ThreadLayout::ownChunks) {
        ChunkTurns turns(threads, converter.records(), inputRoom, output.room);
        return turns.run(reader, writer, output.historyName);
    }
    ChunkWorkers workers(threads, std::size_t{threads} + 2, converter.records(), inputRoom, output.room);
    return workers.run(reader, writer, output.historyName);
}

}  // namespace

std::optional<Failure> convertStream(ByteSource& source, ByteSink& sink, DateContext context,
                                     const std::string& historyName, const PipelineSettings& settings) {
    return guardResources(historyName, [&]() -> std::optional<Failure> {
        const std::size_t room =
            std::max<std::size_t>(settings.outputRoom != 0 ? settings.outputRoom : 4 * settings.readSize,
                                  RecordStream::minimumRoom);
        const ChunkOutput output{sink, historyName, room};

        // The header and the skipped line go through one converter on this
        // thread, and so does the start of the records: a small history is
        // done before any thread would have started.
        ChunkReader reader(source, settings.readSize);
        HistoryConverter converter(context);
        Chunk chunk;
        const bool alone = settings.layout == ThreadLayout::inTurn || settings.threads == 0;
        RunProgress progress =
            convertInTurn(reader, converter, chunk, output, alone ? UINT64_MAX : settings.sequentialBytes);
        if (!progress.failure && !progress.finished) {
            progress = convertInParallel(reader, converter, output, settings);
        }
        if (!progress.failure && !progress.finished) {
            // No thread could be started, or no memory for the threads'
            // buffers: the rest is converted here.
            progress = convertInTurn(reader, converter, chunk, output, UINT64_MAX);
        }
        return progress.failure;
    });
}

}  // namespace zuntconv
