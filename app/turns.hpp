// SPDX-License-Identifier: MIT
// Record lines converted in blocks by threads that each read, convert and
// write blocks of their own, taking turns at the reading and the writing.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chunks.hpp"
#include "failure.hpp"

namespace zuntconv {

// Threads that each read a block, convert it and write it, taking turns: the
// blocks are read one at a time in file order and written in that order,
// while their conversions overlap. A block stays with the thread that read
// it, so its bytes stay in that core's caches from the read to the write.
// Memory stays bounded by one chunk per thread, since a chunk's output is
// bounded too: its conversion stops where the room ends, and `take` goes on
// from there, as it does for a chunk that continues a line.
class BlockTurns {
public:
    // Fills the next chunk in file order (its `last` set at the end).
    using Fill = std::function<std::optional<Failure>(Chunk&)>;
    // Writes a converted chunk, in file order.
    using Take = std::function<std::optional<Failure>(Chunk&)>;

    // Sets aside a chunk's buffers (`inputRoom` and `room` bytes) for each of
    // `threads`; fewer when memory is short. Each chunk is converted by a
    // fresh copy of `start`.
    BlockTurns(unsigned threads, const RecordStream& start, std::size_t inputRoom, std::size_t room);

    // How many threads can take part, the calling one included; 0 when not
    // even one chunk's buffers could be had.
    [[nodiscard]] std::size_t threadCount() const { return chunks_.size(); }

    // Runs until the history ends or something fails, on the calling thread
    // and as many more as the system starts. A failure is reported once
    // every block in front of it is written. `historyName` names resource
    // failures.
    std::optional<Failure> run(const Fill& fill, const Take& take, const std::string& historyName);

private:
    void takeTurns(Chunk& chunk, const Fill& fill, const Take& take, const std::string& historyName);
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

}  // namespace zuntconv
