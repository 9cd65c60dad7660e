// SPDX-License-Identifier: MIT
// Record lines converted on worker threads in blocks of whole lines, the
// results handed back in file order. One thread fills and submits blocks,
// another takes the results in order; memory stays bounded by the number of
// blocks, whatever the size of the file.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "buffer.hpp"
#include "conversion.hpp"

namespace zuntconv {

struct Chunk {
    Buffer input;       // whole record lines (a last one may lack its line end)
    bool last = false;  // the end of the history: a line without line end counts
    Buffer output;
    std::uint64_t lines = 0;
    std::optional<LineFault> fault;  // its line counts from the chunk's start
};

// Converts one chunk with a converter for record lines.
void convertChunk(Chunk& chunk, DateContext context, const std::string& headerPrefix);

class ChunkWorkers {
public:
    // With no threads, submit() converts on the caller's thread.
    ChunkWorkers(unsigned threads, std::size_t slots, DateContext context, std::string headerPrefix);
    ChunkWorkers(const ChunkWorkers&) = delete;
    ChunkWorkers& operator=(const ChunkWorkers&) = delete;
    ~ChunkWorkers();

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

    DateContext context_;
    std::string headerPrefix_;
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
