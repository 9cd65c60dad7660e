// SPDX-License-Identifier: MIT
// The conversion of a whole history as a stream of chunks: read, converted
// (on several threads once past the first chunks, where there are cores for
// them) and written in file order. The bytes come from a ByteSource and go
// to a ByteSink, so the same path serves the files, the tests and the
// fuzzers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "failure.hpp"
#include "text/rule/rule.hpp"

namespace zuntconv {

// Where the history's bytes come from.
class ByteSource {
public:
    // Reads up to `size` bytes into `data`; `got` is 0 at the end.
    virtual std::optional<Failure> read(char* data, std::size_t size, std::size_t& got) = 0;

protected:
    ~ByteSource() = default;
};

// Where the output goes.
class ByteSink {
public:
    virtual std::optional<Failure> write(std::string_view bytes) = 0;

protected:
    ~ByteSink() = default;
};

// How the run lays out its threads once past the first chunks.
enum class ThreadLayout {
    inTurn,     // no other thread: the calling one reads, converts and writes in turn
    ownChunks,  // threads that each read, convert and write chunks of their own (app/stream/turns.hpp)
    workers,  // workers between the calling thread, which reads, and one that writes (app/stream/workers.hpp)
};

struct PipelineSettings {
    ThreadLayout layout = ThreadLayout::inTurn;
    // How many threads convert, past inTurn.
    unsigned threads = 0;
    // One read per chunk: large enough that system calls and hand-overs are
    // rare, small enough that all chunks in flight stay within a few MiB.
    std::size_t readSize = std::size_t{1} << 18;
    // How much is converted on the calling thread before other threads join in:
    // a small history is done before a thread would have started.
    std::uint64_t sequentialBytes = std::uint64_t{1} << 20;
    // The most output one chunk makes before it is written; 0 for four
    // times the read size. At least RecordStream::minimumRoom is used.
    std::size_t outputRoom = 0;
};

// Converts everything `source` gives and hands the output to `sink`. Line
// faults name `historyName`. Nothing is written after a fault; a faulty line
// may have been written in part before it.
std::optional<Failure> convertStream(ByteSource& source, ByteSink& sink, DateContext context,
                                     const std::string& historyName, const PipelineSettings& settings);

}  // namespace zuntconv
