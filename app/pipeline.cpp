// SPDX-License-Identifier: MIT
#include "pipeline.hpp"

#include <cstring>
#include <thread>

#include "buffer.hpp"
#include "chunks.hpp"
#include "conversion.hpp"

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

// Reads the history in blocks of whole lines. A Ctrl-Z ends the history: the
// block holding it is the last and nothing after it is read.
class LineBlockReader {
public:
    LineBlockReader(const ReadBytes& read, std::size_t readSize) : read_(read), readSize_(readSize) {}

    std::optional<Failure> fill(Chunk& chunk) {
        Buffer& input = chunk.input;
        input.clear();
        input.append(carry_.view());
        carry_.clear();
        chunk.last = false;
        for (;;) {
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
            // A CR that ended the previous read is looked at again, now that
            // the byte after it is known.
            const std::size_t from = input.size() == 0 ? 0 : input.size() - 1;
            input.commitTail(tail + got);
            if (const std::size_t cut = lastLineBoundary(input.view(), from)) {
                carry_.append(input.view().substr(cut));
                input.truncate(cut);
                return std::nullopt;
            }
        }
    }

private:
    const ReadBytes& read_;
    std::size_t readSize_;
    Buffer carry_;  // the start of a line that the last read cut off
};

}  // namespace

std::optional<Failure> convertStream(const ReadBytes& read, const WriteBytes& write, DateContext context,
                                     const std::string& historyName, const PipelineSettings& settings) {
    auto lineFailure = [&](std::uint64_t lineBase, const LineFault& fault) {
        return Failure{historyName, fault.line == 0 ? 0 : lineBase + fault.line, fault.message};
    };

    // The header and the skipped line go through one converter on this
    // thread, and so does the start of the records: a small history is done
    // before any thread would have started. Beyond that, blocks of records go
    // to the workers.
    LineBlockReader reader(read, settings.readSize);
    HistoryConverter converter(context);
    Chunk chunk;
    std::uint64_t bytesRead = 0;
    while (!converter.inRecords() || bytesRead < settings.sequentialBytes) {
        if (auto failure = reader.fill(chunk)) {
            return failure;
        }
        bytesRead += chunk.input.size();
        Buffer& out = chunk.output;
        out.clear();
        std::optional<LineFault> fault = converter.feed(chunk.input.view(), out);
        if (!fault && chunk.last) {
            fault = converter.finish(out);
        }
        if (fault) {
            return lineFailure(0, *fault);
        }
        if (auto failure = write(out.view())) {
            return failure;
        }
        if (chunk.last) {
            return std::nullopt;
        }
    }

    // This thread reads and submits blocks; a writer thread takes the
    // converted blocks in order, so reading, converting and writing overlap.
    const unsigned threads = settings.workerThreads;
    ChunkWorkers workers(threads, std::size_t{threads} + 2, context, converter.headerPrefix());
    std::optional<Failure> writeFailure;
    std::thread writer([&] {
        std::uint64_t lineBase = converter.linesTaken();
        while (const Chunk* done = workers.waitOldest()) {
            if (done->fault) {
                writeFailure = lineFailure(lineBase, *done->fault);
            } else {
                writeFailure = write(done->output.view());
            }
            if (writeFailure) {
                workers.stop();
                return;
            }
            lineBase += done->lines;
            workers.release();
        }
    });
    std::optional<Failure> readFailure;
    for (bool last = false; !last;) {
        Chunk* next = workers.acquire();
        if (next == nullptr) {
            break;  // the writer has failed
        }
        readFailure = reader.fill(*next);
        if (readFailure) {
            break;
        }
        last = next->last;
        workers.submit();
    }
    // Whatever was submitted is written before a read failure is reported:
    // a fault in an earlier line comes first.
    workers.close();
    writer.join();
    if (writeFailure) {
        return writeFailure;
    }
    if (readFailure) {
        return readFailure;
    }
    return std::nullopt;
}

}  // namespace zuntconv
