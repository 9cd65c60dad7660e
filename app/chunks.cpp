// SPDX-License-Identifier: MIT
#include "chunks.hpp"

#include <new>
#include <system_error>

namespace zuntconv {

void convertChunk(Chunk& chunk, const RecordStream& start, std::size_t room) {
    chunk.output.clear();
    chunk.consumed = 0;
    chunk.fault.reset();
    chunk.stream.reset();
    if (chunk.continues) {
        return;
    }
    RecordStream& stream = chunk.stream.emplace(start.fresh());
    char* tail = chunk.output.reserveTail(room);
    StreamStep step = stream.convert(chunk.input.view().data(), chunk.input.size(), tail, room);
    chunk.output.commitTail(step.out);
    chunk.consumed = step.consumed;
    chunk.fault = std::move(step.fault);
}

void convertOrLeave(Chunk& chunk, const RecordStream& start, std::size_t room) {
    try {
        convertChunk(chunk, start, room);
    } catch (const std::bad_alloc&) {
        chunk.output.clear();
        chunk.consumed = 0;
        chunk.fault.reset();
        chunk.stream.reset();
    }
}

ChunkWorkers::ChunkWorkers(unsigned threads, std::size_t slots, const RecordStream& start,
                           std::size_t inputRoom, std::size_t room)
    : start_(start.fresh()), room_(room), slots_(slots), done_(slots, 0) {
    // Workers allocate nothing once their buffers are set aside here: where
    // memory is short, this thread finds out and converts on its own.
    try {
        for (Chunk& chunk : slots_) {
            chunk.input.reserveTail(inputRoom);
            chunk.output.reserveTail(room);
        }
        threads_.reserve(threads);
    } catch (const std::bad_alloc&) {
        return;
    }
    for (unsigned i = 0; i < threads; ++i) {
        try {
            threads_.emplace_back([this] { work(); });
        } catch (const std::system_error&) {
            break;  // no more threads to be had: those started do the work
        }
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
        convertSlot(slot);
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

void ChunkWorkers::convertSlot(std::size_t slot) {
    convertOrLeave(slots_[slot], start_, room_);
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
        convertSlot(slot);
        {
            const std::lock_guard lock(mutex_);
            done_[slot] = 1;
        }
        workDone_.notify_all();
    }
}

}  // namespace zuntconv
