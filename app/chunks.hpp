// Record lines converted on worker threads in blocks of whole lines, the
// results handed back in file order. The run fills a block, submits it, and
// takes the oldest result once every block is in use; so memory stays bounded
// by the number of blocks, whatever the size of the file.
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
    Buffer input;   // whole record lines (a last one may lack its line end)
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

    [[nodiscard]] bool full() const { return inFlight_ == slots_.size(); }
    [[nodiscard]] bool idle() const { return inFlight_ == 0; }

    // The chunk to fill next; only while not full().
    Chunk& toFill() { return slots_[(oldest_ + inFlight_) % slots_.size()]; }
    void submit();

    // Waits for the oldest submitted chunk; release() frees it once used.
    Chunk& waitOldest();
    void release();

private:
    void work();

    DateContext context_;
    std::string headerPrefix_;
    std::vector<Chunk> slots_;
    std::vector<bool> done_;
    std::size_t oldest_ = 0;    // touched by the owner only
    std::size_t inFlight_ = 0;  // touched by the owner only
    std::size_t submitted_ = 0;  // chunks ever submitted
    std::size_t taken_ = 0;      // chunks ever taken by a worker
    bool stopping_ = false;
    std::mutex mutex_;
    std::condition_variable workAvailable_;
    std::condition_variable workDone_;
    std::vector<std::thread> threads_;
};

}  // namespace zuntconv
