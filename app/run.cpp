#include "run.hpp"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <optional>
#include <cstdint>
#include <thread>

#include "buffer.hpp"
#include "chunks.hpp"
#include "conversion.hpp"
#include "platform.hpp"

namespace zuntconv {

namespace {

constexpr std::string_view historyName = "ZUNTHIST.PRN";
constexpr std::string_view outputName = "ZUNTMETA.PRN";

// One read per chunk; small enough that all chunks in flight stay within a
// few MiB, large enough that system calls and hand-overs are rare.
constexpr std::size_t readSize = std::size_t{1} << 17;

// How much of the history this thread converts by itself before it hands
// blocks to workers.
constexpr std::uint64_t sequentialBytes = std::uint64_t{1} << 20;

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
    explicit LineBlockReader(platform::InputFile& file) : file_(file) {}

    std::optional<Failure> fill(Chunk& chunk) {
        Buffer& input = chunk.input;
        input.clear();
        input.append(carry_.view());
        carry_.clear();
        chunk.last = false;
        for (;;) {
            char* tail = input.reserveTail(readSize);
            std::size_t got = 0;
            if (auto failure = file_.read(tail, readSize, got)) {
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
    platform::InputFile& file_;
    Buffer carry_;  // the start of a line that the last read cut off
};

unsigned workerThreads() {
    // This thread reads and a writer thread writes; workers convert. A few
    // are enough to keep up with the copying.
    const unsigned cores = platform::usableCores();
    return cores <= 1 ? 0 : std::min(cores - 1, 4U);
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
    const DateContext context = platform::localDateContext();

    auto lineFailure = [&](std::uint64_t lineBase, const LineFault& fault) {
        return Failure{input.name(), fault.line == 0 ? 0 : lineBase + fault.line, fault.message};
    };

    // The header and the skipped line go through one converter on this
    // thread, and so does the start of the records: a small history is done
    // before any thread would have started. Beyond that, blocks of records go
    // to the workers.
    LineBlockReader reader(input);
    HistoryConverter converter(context);
    Chunk chunk;
    std::uint64_t bytesRead = 0;
    while (!converter.inRecords() || bytesRead < sequentialBytes) {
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
        if (auto failure = output.write(out.view())) {
            return failure;
        }
        if (chunk.last) {
            return output.commit();
        }
    }

    // This thread reads and submits blocks; a writer thread takes the
    // converted blocks in order, so reading, converting and writing overlap.
    const unsigned threads = workerThreads();
    ChunkWorkers workers(threads, std::size_t{threads} + 2, context, converter.headerPrefix());
    std::optional<Failure> writeFailure;
    std::thread writer([&] {
        std::uint64_t lineBase = converter.linesTaken();
        while (const Chunk* done = workers.waitOldest()) {
            if (done->fault) {
                writeFailure = lineFailure(lineBase, *done->fault);
            } else {
                writeFailure = output.write(done->output.view());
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
    return output.commit();
}

}  // namespace zuntconv
