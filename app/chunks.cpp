#include "chunks.hpp"

#include <utility>

namespace zuntconv {

void convertChunk(Chunk& chunk, DateContext context, const std::string& headerPrefix) {
    HistoryConverter converter = HistoryConverter::forRecords(context, headerPrefix);
    chunk.output.clear();
    chunk.fault = converter.feed(chunk.input.view(), chunk.output);
    if (!chunk.fault && chunk.last) {
        chunk.fault = converter.finish(chunk.output);
    }
    chunk.lines = converter.linesTaken();
}

ChunkWorkers::ChunkWorkers(unsigned threads, std::size_t slots, DateContext context,
                           std::string headerPrefix)
    : context_(context),
      headerPrefix_(std::move(headerPrefix)),
      slots_(threads == 0 ? 1 : slots),
      done_(slots_.size(), false) {
    threads_.reserve(threads);
    for (unsigned i = 0; i < threads; ++i) {
        threads_.emplace_back([this] { work(); });
    }
}

ChunkWorkers::~ChunkWorkers() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    workAvailable_.notify_all();
    for (std::thread& thread : threads_) {
        thread.join();
    }
}

void ChunkWorkers::submit() {
    const std::size_t slot = (oldest_ + inFlight_) % slots_.size();
    ++inFlight_;
    if (threads_.empty()) {
        convertChunk(slots_[slot], context_, headerPrefix_);
        done_[slot] = true;
        return;
    }
    {
        const std::lock_guard lock(mutex_);
        done_[slot] = false;
        ++submitted_;
    }
    workAvailable_.notify_one();
}

Chunk& ChunkWorkers::waitOldest() {
    std::unique_lock lock(mutex_);
    workDone_.wait(lock, [this] { return done_[oldest_]; });
    return slots_[oldest_];
}

void ChunkWorkers::release() {
    {
        const std::lock_guard lock(mutex_);
        done_[oldest_] = false;
    }
    oldest_ = (oldest_ + 1) % slots_.size();
    --inFlight_;
}

void ChunkWorkers::work() {
    for (;;) {
        std::size_t slot = 0;
        {
            std::unique_lock lock(mutex_);
            workAvailable_.wait(lock, [this] { return stopping_ || taken_ < submitted_; });
            if (stopping_) {
                return;
            }
            slot = taken_++ % slots_.size();
        }
        convertChunk(slots_[slot], context_, headerPrefix_);
        {
            const std::lock_guard lock(mutex_);
            done_[slot] = true;
        }
        workDone_.notify_all();
    }
}

}  // namespace zuntconv
