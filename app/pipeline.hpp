// SPDX-License-Identifier: MIT
// The conversion of a whole history as a stream of chunks: read, converted
// (on several threads once past the first chunks, where there are cores for
// them) and written in file order. The bytes come from and go to the
// caller's functions, so the same path serves the files, the tests and the
// fuzzers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "failure.hpp"
#include "text/rule/rule.hpp"

namespace zuntconv {

// Reads up to `size` bytes into `data`; `got` is 0 at the end.
using ReadBytes = std::function<std::optional<Failure>(char* data, std::size_t size, std::size_t& got)>;
using WriteBytes = std::function<std::optional<Failure>(std::string_view bytes)>;

struct PipelineSettings {
    // 0: read, convert and write in turn on the calling thread; else how
    // many threads convert.
    unsigned workerThreads = 0;
    // One read per chunk: large enough that system calls and hand-overs are
    // rare, small enough that all chunks in flight stay within a few MiB.
    std::size_t readSize = std::size_t{1} << 18;
    // How much is converted on the calling thread before other threads join in:
    // a small history is done before a thread would have started.
    std::uint64_t sequentialBytes = std::uint64_t{1} << 20;
    // The most output one chunk makes before it is written; 0 for four
    // times the read size. At least RecordStream::minimumRoom is used.
    std::size_t outputRoom = 0;
    // With threads: true for threads that each read, convert and write
    // chunks of their own (the calling one among them); false for workers
    // given chunks by the calling thread, which reads, and one more thread
    // that writes.
    bool ownChunks = false;
};

// Converts everything `read` gives and hands the output to `write`. Line
// faults name `historyName`. Nothing is written after a fault; a faulty line
// may have been written in part before it.
std::optional<Failure> convertStream(const ReadBytes& read, const WriteBytes& write, DateContext context,
                                     const std::string& historyName, const PipelineSettings& settings);

}  // namespace zuntconv
