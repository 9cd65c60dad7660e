// SPDX-License-Identifier: MIT
// Record lines converted in chunks on worker threads, between the calling
// thread, which reads, and one more thread, which takes the results in file
// order. Memory stays bounded by the number of chunks, whatever the size of
// the file, since a chunk's output is bounded too: a worker stops where its
// output room ends and the side that takes the results goes on from there,
// as it does for a chunk that continues a line the one before began.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "stream/chunks.hpp"

namespace zuntconv {

class ChunkWorkers {
public:
    // Sets aside every slot's buffers (`inputRoom` and `room` bytes), then
    // starts as many of `threads` as the system allows; none when the buffers
    // do not fit. Each chunk is converted by a fresh copy of `start`.
    ChunkWorkers(unsigned threads, std::size_t slots, const RecordStream& start, std::size_t inputRoom,
                 std::size_t room);
    ChunkWorkers(const ChunkWorkers&) = delete;
    ChunkWorkers& operator=(const ChunkWorkers&) = delete;
    ~ChunkWorkers();

    // The calling thread fills and submits chunks; a thread started for it
    // takes the converted ones in order, so reading, converting and
    // writing overlap. A ChunkLayout.
    RunProgress run(ChunkReader& reader, OrderedWriter& writer, const std::string& historyName);

private:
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

    std::optional<Failure> fillAll(ChunkReader& reader, const std::string& historyName);
    std::optional<Failure> takeAll(OrderedWriter& writer, const std::string& historyName);
    void work();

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

static_assert(ChunkLayout<ChunkWorkers>);

}  // namespace zuntconv
