// SPDX-License-Identifier: MIT
// Record lines converted on worker threads in blocks, the results handed back
// in file order. One thread fills and submits blocks, another takes the
// results in order; memory stays bounded by the number of blocks, whatever
// the size of the file, since a block's output is bounded too: a worker stops
// where its output room ends and the side that takes the results goes on from
// there, as it does for a block that continues a line the one before began.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "text/buffer.hpp"
#include "text/record_stream.hpp"

namespace zuntconv {

struct Chunk {
    Buffer input;            // from a line start, or further into a line when `continues`
    bool last = false;       // the end of the history: a line without line end counts
    bool continues = false;  // needs the state the previous chunk ends in
    Buffer output;
    std::size_t consumed = 0;            // input bytes converted into `output`
    std::optional<RecordStream> stream;  // where the conversion stopped; none when it did not start
    std::optional<LineFault> fault;      // its line counts from the chunk's start
};

// Converts what one chunk can convert on its own into at most `room` bytes,
// with a fresh copy of `start` (the run's stream, whose header and date
// every chunk shares). A chunk that continues a line is left whole to the
// caller, and so is one for which there was no memory.
void convertChunk(Chunk& chunk, const RecordStream& start, std::size_t room);

// convertChunk, or, without memory for it, the chunk left whole to the side
// that writes the results: that side converts it in its turn or reports the
// shortage.
void convertOrLeave(Chunk& chunk, const RecordStream& start, std::size_t room);

class ChunkWorkers {
public:
    // Sets aside every slot's buffers (`inputRoom` and `room` bytes), then
    // starts as many of `threads` as the system allows; none when the buffers
    // do not fit. With none, submit() converts on the caller's thread.
    // Each chunk is converted by a fresh copy of `start`.
    ChunkWorkers(unsigned threads, std::size_t slots, const RecordStream& start, std::size_t inputRoom,
                 std::size_t room);
    ChunkWorkers(const ChunkWorkers&) = delete;
    ChunkWorkers& operator=(const ChunkWorkers&) = delete;
    ~ChunkWorkers();

    [[nodiscard]] std::size_t threadCount() const { return threads_.size(); }

    // The producer's side: the next chunk to fill, once one is free (nullptr
    // once stopped); then submit() it. close() says no more will come.
    Chunk* acquire();
    void submit();
    void close();

    // The consumer's side: the oldest submitted chunk once converted
    // (nullptr when all are consumed after close(), or once stopped); then
    // release() it.
    Chunk* waitOldest();
    void release();

    // Gives up on everything in flight and wakes every waiting side.
    void stop();

private:
    void work();
    void convertSlot(std::size_t slot);

    RecordStream start_;
    std::size_t room_;
    std::vector<Chunk> slots_;
    std::vector<char> done_;
    std::size_t oldest_ = 0;
    std::size_t inFlight_ = 0;   // submitted and not yet released
    std::size_t submitted_ = 0;  // chunks ever submitted
    std::size_t taken_ = 0;      // chunks ever taken by a worker
    bool closed_ = false;
    bool stopping_ = false;
    std::mutex mutex_;
    std::condition_variable slotFree_;
    std::condition_variable workAvailable_;
    std::condition_variable workDone_;
    std::vector<std::thread> threads_;
};

}  // namespace zuntconv
