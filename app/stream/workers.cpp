// SPDX-License-Identifier: MIT
#include "stream/workers.hpp"

#include <utility>

#include "resource_failure.hpp"

namespace zuntconv {

// Converts chunks in a ring of slots that passes between three sides: the calling thread fills
// them, the workers convert them, and a further thread takes them in ring order. The counters and
// marks under mutex_ say which side a slot belongs to, so its chunk is filled, converted and
// written without the lock. A slot goes through acquire(), submit(), work(), waitOldest() and
// release() before it is filled again.
ChunkWorkers::ChunkWorkers(unsigned threads, std::size_t slots, const RecordStream& start,
                           std::size_t inputRoom, std::size_t room)
    : start_(start.fresh()), room_(room), slots_(slots), done_(slots, 0) {
    // Workers allocate nothing once their buffers are set aside here: where
    // memory is short, this thread finds out and converts on its own.
    const Shortage noBuffers = shortageIn([&] {
        for (Chunk& chunk : slots_) {
            chunk.input.reserveTail(inputRoom);
            chunk.output.reserveTail(room);
        }
        threads_.reserve(threads);
    });
    if (noBuffers) {
        return;
    }
    // Where no more threads are to be had, those started do the work.
    static_cast<void>(shortageIn([&] {
        for (unsigned i = 0; i < threads; ++i) {
            threads_.emplace_back([this] { work(); });
        }
    }));
}

ChunkWorkers::~ChunkWorkers() {
    // Workers leave their loop only once stopping_ is set; close() does not end them, so without
    // this the joins would not return.
    stop();
    for (std::thread& thread : threads_) {
        thread.join();
    }
}

RunProgress ChunkWorkers::run(ChunkReader& reader, OrderedWriter& writer, const std::string& historyName) {
    if (threads_.empty()) {
        return {};
    }
    std::optional<Failure> takeFailure;
    std::thread taker;
    if (shortageIn([&] { taker = std::thread([&] { takeFailure = takeAll(writer, historyName); }); })) {
        // Nothing has been read yet, so the caller can go on with the same reader.
        return {};
    }
    std::optional<Failure> fillFailure = fillAll(reader, historyName);
    // Whatever was submitted is taken before a read failure is reported:
    // a fault in an earlier line comes first.
    close();
    // The taking thread sets takeFailure without a lock, so it may be looked at only after this
    // join.
    taker.join();
    return {takeFailure ? std::move(takeFailure) : std::move(fillFailure), true};
}

std::optional<Failure> ChunkWorkers::fillAll(ChunkReader& reader, const std::string& historyName) {
    return guardResources(historyName, [&]() -> std::optional<Failure> {
        for (bool last = false; !last;) {
            Chunk* next = acquire();
            if (next == nullptr) {
                break;  // the taking side has failed
            }
            if (auto failure = reader.fill(*next)) {
                return failure;
            }
            last = next->last;
            submit();
        }
        return std::nullopt;
    });
}

std::optional<Failure> ChunkWorkers::takeAll(OrderedWriter& writer, const std::string& historyName) {
    auto failure = guardResources(historyName, [&]() -> std::optional<Failure> {
        while (Chunk* done = waitOldest()) {
            if (auto failed = writer.take(*done)) {
                return failed;
            }
            release();
        }
        return std::nullopt;
    });
    // With nobody left to release slots, the filling side would wait in acquire() for good once
    // the ring is full.
    if (failure) {
        stop();
    }
    return failure;
}

Chunk* ChunkWorkers::acquire() {
    std::unique_lock lock(mutex_);
    slotFree_.wait(lock, [this] { return stopping_ || inFlight_ < slots_.size(); });
    // The first slot behind those in flight: with 6 slots, oldest_ 4 and inFlight_ 3, it is (4 +
    // 3) % 6 = 1. It counts as in flight only from submit() on, so a chunk whose fill failed is
    // never converted or taken.
    return stopping_ ? nullptr : &slots_[(oldest_ + inFlight_) % slots_.size()];
}

void ChunkWorkers::submit() {
    {
        const std::lock_guard lock(mutex_);
        ++inFlight_;
        ++submitted_;
    }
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
    // Without a stop, an unset mark here means that the wait ended because the ring is closed and
    // empty.
    return stopping_ || done_[oldest_] == 0 ? nullptr : &slots_[oldest_];
}

void ChunkWorkers::release() {
    {
        const std::lock_guard lock(mutex_);
        // A mark left set would let waitOldest() hand out the slot's next chunk before it is
        // converted.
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
        // The slot is this worker's alone until its mark is set. Workers may finish out of order:
        // slot 2 done before slot 1 just waits until oldest_ reaches it.
        convertChunk(slots_[slot], start_, room_);
        {
            const std::lock_guard lock(mutex_);
            done_[slot] = 1;
        }
        workDone_.notify_all();
    }
}

}  // namespace zuntconv
