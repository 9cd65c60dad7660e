// SPDX-License-Identifier: MIT
// Record lines converted in chunks by threads that each read, convert and
// write chunks of their own, taking turns at the reading and the writing.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "stream/chunks.hpp"

namespace zuntconv {

// Threads that each read a chunk, convert it and write it, taking turns: the
// chunks are read one at a time in file order and written in that order,
// while their conversions overlap. A chunk stays with the thread that read
// it, so its bytes stay in that core's caches from the read to the write.
// Memory stays bounded by one chunk per thread, since a chunk's output is
// bounded too: its conversion stops where the room ends, and `take` goes on
// from there, as it does for a chunk that continues a line.
class ChunkTurns {
public:
    // Sets aside a chunk's buffers (`inputRoom` and `room` bytes) for each of
    // `threads`; fewer when memory is short. Each chunk is converted by a
    // fresh copy of `start`.
    ChunkTurns(unsigned threads, const RecordStream& start, std::size_t inputRoom, std::size_t room);

    // Runs on the calling thread and as many more as the system starts, one
    // chunk each; unfinished when not even one chunk's buffers could be
    // had. A ChunkLayout.
    RunProgress run(ChunkReader& reader, OrderedWriter& writer, const std::string& historyName);

private:
    void takeTurns(Chunk& chunk, ChunkReader& reader, OrderedWriter& writer, const std::string& historyName);
    bool stopped();

    RecordStream start_;
    std::size_t room_;
    std::vector<Chunk> chunks_;

    std::mutex readMutex_;  // held while a chunk is filled
    std::uint64_t nextRead_ = 0;
    bool readsEnded_ = false;

    std::mutex mutex_;  // the write turn and the outcome
    std::condition_variable turn_;
    std::uint64_t nextWrite_ = 0;
    bool stopping_ = false;
    std::optional<Failure> failure_;
};

static_assert(ChunkLayout<ChunkTurns>);

}  // namespace zuntconv
