// SPDX-License-Identifier: MIT
#include "pipeline.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include "chunks.hpp"
#include "resource_failure.hpp"
#include "text/stream/buffer.hpp"
#include "text/stream/history.hpp"
#include "turns.hpp"
#include "workers.hpp"

namespace zuntconv {

namespace {

// Where the bytes can be cut so that both sides hold whole lines: after the
// last LF, or after the last CR whose next byte is known not to be LF. Only
// bytes from `from` on are looked at (those before were looked at by an
// earlier call). 0 when there is no such place.
std::size_t lastLineBoundary(std::string_view bytes, std::size_t from) {
    std::size_t i = bytes.size();
    if (i > 0 && bytes[i - 1] == '\r') {
        --i;  // its LF may be in the next read
    }
    for (; i > from; --i) {
        if (bytes[i - 1] == '\n' || bytes[i - 1] == '\r') {
            return i;
        }
    }
    return 0;
}

// Reads the history in chunks, one read each. A chunk ends after its last
// line end, the rest going to the next chunk; a chunk with no line end is
// passed on whole, and the next one continues its line. A Ctrl-Z ends the
// history: the chunk holding it is the last and nothing after it is read.
class ChunkReader {
public:
    ChunkReader(const ReadBytes& read, std::size_t readSize) : read_(read), readSize_(readSize) {}

    std::optional<Failure> fill(Chunk& chunk) {
        Buffer& input = chunk.input;
        input.clear();
        input.append(carry_.view());
        carry_.clear();
        chunk.last = false;
        chunk.continues = !atLineStart_;
        char* tail = input.reserveTail(readSize_);
        std::size_t got = 0;
        if (auto failure = read_(tail, readSize_, got)) {
            return failure;
        }
        if (got == 0) {
            chunk.last = true;
            return std::nullopt;
        }
        if (const void* ctrlZ = std::memchr(tail, '\x1a', got)) {
            input.commitTail(static_cast<const char*>(ctrlZ) + 1);
            chunk.last = true;
            return std::nullopt;
        }
        // A CR that ended the previous read is looked at again, now that the
        // byte after it is known.
        const std::size_t from = input.size() == 0 ? 0 : input.size() - 1;
        input.commitTail(tail + got);
        const std::string_view bytes = input.view();
        std::size_t cut = lastLineBoundary(bytes, from);
        atLineStart_ = cut != 0;
        if (cut == 0) {
            // A line longer than a chunk. A CR at its end waits for the byte
            // after it, as above.
            cut = bytes.back() == '\r' ? bytes.size() - 1 : bytes.size();
        }
        carry_.append(bytes.substr(cut));
        input.truncate(cut);
        return std::nullopt;
    }

private:
    const ReadBytes& read_;
    std::size_t readSize_;
    Buffer carry_;  // the start of a line that the last read cut off
    bool atLineStart_ = true;
};

// What every side of the run shares: where faults go and where output goes.
struct Sink {
    const WriteBytes& write;
    const std::string& historyName;
    std::size_t room;

    [[nodiscard]] Failure lineFailure(std::uint64_t lineBase, const LineFault& fault) const {
        return Failure{historyName, fault.line == 0 ? 0 : lineBase + fault.line, fault.message};
    }
};

// Converts `input` with `converter` (a HistoryConverter or a RecordStream,
// carrying on from wherever it stands), writing each part of the output as
// soon as `out`'s room is used; at the end of the history, ends the last line.
template <class Converter>
std::optional<Failure> convertAndWrite(Converter& converter, std::string_view input, bool last, Buffer& out,
                                       const Sink& sink, std::uint64_t lineBase) {
    std::size_t at = 0;
    for (;;) {
        const bool more = at < input.size() && !converter.ended();
        if (!more && !last) {
            return std::nullopt;
        }
        out.clear();
        char* tail = out.reserveTail(sink.room);
        StreamStep step = more ? converter.convert(input.data() + at, input.size() - at, tail, sink.room)
                               : converter.finish(tail);
        at += step.consumed;
        if (step.fault) {
            return sink.lineFailure(lineBase, *step.fault);
        }
        if (step.out != tail) {
            if (auto failure = sink.write({tail, static_cast<std::size_t>(step.out - tail)})) {
                return failure;
            }
        }
        if (!more) {
            return std::nullopt;
        }
    }
}

// Takes converted chunks in file order: writes what a worker made, converts
// what it left (its output room used up, or a chunk that continues a line)
// and writes that too.
class OrderedWriter {
public:
    OrderedWriter(const Sink& sink, const RecordStream& stream, std::uint64_t lineBase)
        : stream_(stream), sink_(sink), lineBase_(lineBase) {}

    std::optional<Failure> take(Chunk& chunk) {
        std::size_t at = 0;
        if (!chunk.continues) {
            if (chunk.fault) {
                return sink_.lineFailure(lineBase_ + stream_.lines(), *chunk.fault);
            }
            lineBase_ += stream_.lines();
            stream_ = chunk.stream ? *chunk.stream : stream_.fresh();
            at = chunk.consumed;
            if (chunk.output.size() != 0) {
                if (auto failure = sink_.write(chunk.output.view())) {
                    return failure;
                }
            }
        }
        return convertAndWrite(stream_, chunk.input.view().substr(at), chunk.last, chunk.output, sink_,
                               lineBase_);
    }

private:
    RecordStream stream_;
    const Sink& sink_;
    std::uint64_t lineBase_;  // lines in front of stream_'s first
};

// Reads, converts and writes in turn on this thread until the history ends,
// or until `enough` bytes are read once the records have begun.
RunProgress convertInTurn(ChunkReader& reader, HistoryConverter& converter, Chunk& chunk, const Sink& sink,
                          std::uint64_t enough) {
    std::uint64_t bytesRead = 0;
    while (!converter.inRecords() || bytesRead < enough) {
        if (auto failure = reader.fill(chunk)) {
            return {std::move(failure)};
        }
        bytesRead += chunk.input.size();
        if (auto failure =
                convertAndWrite(converter, chunk.input.view(), chunk.last, chunk.output, sink, 0)) {
            return {std::move(failure)};
        }
        if (chunk.last) {
            return {std::nullopt, true};
        }
    }
    return {};
}

// The records past the first chunks, on threads laid out as `settings` say;
// unfinished, with nothing read, when no thread could take part.
RunProgress convertInParallel(ChunkReader& reader, const HistoryConverter& converter, const Sink& sink,
                              const PipelineSettings& settings) {
    // The results go on from where the converter on this thread stopped.
    OrderedWriter ordered(sink, converter.records(), converter.linesTaken() - converter.records().lines());
    const FillChunk fill = [&reader](Chunk& chunk) { return reader.fill(chunk); };
    const TakeChunk take = [&ordered](Chunk& chunk) { return ordered.take(chunk); };
    const unsigned threads = settings.workerThreads;
    const std::size_t inputRoom = 2 * settings.readSize;
    if (settings.ownChunks) {
        ChunkTurns turns(threads, converter.records(), inputRoom, sink.room);
        return turns.run(fill, take, sink.historyName);
    }
    ChunkWorkers workers(threads, std::size_t{threads} + 2, converter.records(), inputRoom, sink.room);
    return workers.run(fill, take, sink.historyName);
}

}  // namespace

std::optional<Failure> convertStream(const ReadBytes& read, const WriteBytes& write, DateContext context,
                                     const std::string& historyName, const PipelineSettings& settings) {
    return guardResources(historyName, [&]() -> std::optional<Failure> {
        const std::size_t room =
            std::max<std::size_t>(settings.outputRoom != 0 ? settings.outputRoom : 4 * settings.readSize,
                                  RecordStream::minimumRoom);
        const Sink sink{write, historyName, room};

        // The header and the skipped line go through one converter on this
        // thread, and so does the start of the records: a small history is
        // done before any thread would have started.
        ChunkReader reader(read, settings.readSize);
        HistoryConverter converter(context);
        Chunk chunk;
        const std::uint64_t enough = settings.workerThreads == 0 ? UINT64_MAX : settings.sequentialBytes;
        RunProgress progress = convertInTurn(reader, converter, chunk, sink, enough);
        if (!progress.failure && !progress.finished) {
            progress = convertInParallel(reader, converter, sink, settings);
        }
        if (!progress.failure && !progress.finished) {
            // No thread could be started, or no memory for the threads'
            // buffers: the rest is converted here.
            progress = convertInTurn(reader, converter, chunk, sink, UINT64_MAX);
        }
        return progress.failure;
    });
}

}  // namespace zuntconv
