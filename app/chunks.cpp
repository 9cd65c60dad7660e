// SPDX-License-Identifier: MIT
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

ChunkWorkers::ChunkWorkers(unsigned threads, std::size_t slots, DateContext context, std::string headerPrefix)
    : context_(context), headerPrefix_(std::move(headerPrefix)), slots_(slots), done_(slots, 0) {
    threads_.reserve(threads);
    for (unsigned i = 0; i < threads; ++i) {
        threads_.emplace_back([this] { work(); });
    }
}

ChunkWorkers::~ChunkWorkers() {
    stop();
    for (std::thread& thread : threads_) {
        thread.join();
    }
}

Chunk* ChunkWorkers::acquire() {
    std::unique_lock lock(mutex_);
    slotFree_.wait(lock, [this] { return stopping_ || inFlight_ < slots_.size(); });
    return stopping_ ? nullptr : &slots_[(oldest_ + inFlight_) % slots_.size()];
}

void ChunkWorkers::submit() {
    std::unique_lock lock(mutex_);
    const std::size_t slot = (oldest_ + inFlight_) % slots_.size();
    ++inFlight_;
    if (threads_.empty()) {
        lock.unlock();
        convertChunk(slots_[slot], context_, headerPrefix_);
        lock.lock();
        done_[slot] = 1;
        lock.unlock();
        workDone_.notify_all();
        return;
    }
    ++submitted_;
    lock.unlock();
    workAvailable_.notify_one();
}

void ChunkWorkers::close() {
    {
        const std::lock_guard lock(mutex_);
        closed_ = true;
    }
    workDone_.notify_all();
}

Chunk* ChunkWorkers::waitOldest() {
    std::unique_lock lock(mutex_);
    workDone_.wait(lock, [this] { return stopping_ || done_[oldest_] != 0 || (closed_ && inFlight_ == 0); });
    return stopping_ || done_[oldest_] == 0 ? nullptr : &slots_[oldest_];
}

void ChunkWorkers::release() {
    {
        const std::lock_guard lock(mutex_);
        done_[oldest_] = 0;
        oldest_ = (oldest_ + 1) % slots_.size();
        --inFlight_;
    }
    slotFree_.notify_one();
}

void ChunkWorkers::stop() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    slotFree_.notify_all();
    workAvailable_.notify_all();
    workDone_.notify_all();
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
            // Chunks are submitted in ring order, so the n-th is in slot n mod size.
            slot = taken_++ % slots_.size();
        }
        convertChunk(slots_[slot], context_, headerPrefix_);
        {
            const std::lock_guard lock(mutex_);
            done_[slot] = 1;
        }
        workDone_.notify_all();
    }
}

}  // namespace zuntconv
