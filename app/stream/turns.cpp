// SPDX-License-Identifier: MIT
#include "stream/turns.hpp"

#include <thread>
#include <utility>

#include "resource_failure.hpp"

namespace zuntconv {

// Converts record chunks on several threads, each looping in takeTurns() with a chunk of its own:
// it fills the chunk under readMutex_, converts it without a lock and writes it when its number
// comes up. The number drawn at the read is also the place in the write order, so the output
// follows the file although the conversions overlap. Where both mutexes are held, readMutex_ is
// locked first and mutex_ inside it.
ChunkTurns::ChunkTurns(unsigned threads, const RecordStream& start, std::size_t inputRoom, std::size_t room)
    : start_(start.fresh()), room_(room) {
    // The threads allocate nothing once their buffers are set aside here:
    // where memory is short, fewer of them take part.
    static_cast<void>(shortageIn([&] {
        chunks_.reserve(threads);
        for (unsigned i = 0; i < threads; ++i) {
            Chunk chunk;
            chunk.input.reserveTail(inputRoom);
            chunk.output.reserveTail(room);
            chunks_.push_back(std::move(chunk));
        }
    }));
}

RunProgress ChunkTurns::run(ChunkReader& reader, OrderedWriter& writer, const std::string& historyName) {
    if (chunks_.empty()) {
        return {};
    }
    std::vector<std::thread> threads;
    // Where no more threads are to be had, those started share the work.
    static_cast<void>(shortageIn([&] {
        threads.reserve(chunks_.size());
        // Chunk 0 is kept for the calling thread: 4 chunks mean at most 3 new threads. A chunk
        // whose thread did not start stays unused.
        for (std::size_t i = 1; i < chunks_.size(); ++i) {
            threads.emplace_back([this, chunk = &chunks_[i], &reader, &writer, &historyName] {
                takeTurns(*chunk, reader, writer, historyName);
            });
        }
    }));
    takeTurns(chunks_[0], reader, writer, historyName);
    for (std::thread& thread : threads) {
        thread.join();
    }
    return {std::move(failure_), true};
}

bool ChunkTurns::stopped() {
    const std::lock_guard lock(mutex_);
    return stopping_;
}

void ChunkTurns::takeTurns(Chunk& chunk, ChunkReader& reader, OrderedWriter& writer,
                           const std::string& historyName) {
    for (;;) {
        std::uint64_t turn = 0;
        std::optional<Failure> readFailure;
        {
            const std::lock_guard readLock(readMutex_);
            if (readsEnded_ || stopped()) {
                return;
            }
            // A number once drawn must reach the wait below, even after a failed read: a gap would
            // leave the later turns waiting for good.
            turn = nextRead_++;
            readFailure = guardResources(historyName, [&] { return reader.fill(chunk); });
            readsEnded_ = readFailure.has_value() || chunk.last;
        }
        if (!readFailure) {
            convertChunk(chunk, start_, room_);
        }
        std::unique_lock lock(mutex_);
        turn_.wait(lock, [&] { return stopping_ || nextWrite_ == turn; });
        if (stopping_) {
            return;
        }
        // nextWrite_ still names this turn, so no other thread gets to the writer while the lock
        // is open, and stopped() need not wait for the write.
        lock.unlock();
        // A read failure is reported in its turn: a fault in an earlier line comes first.
        std::optional<Failure> failure =
            readFailure ? std::move(readFailure)
                        : guardResources(historyName, [&] { return writer.take(chunk); });
        lock.lock();
        ++nextWrite_;
        const bool failed = failure.has_value();
        if (failed) {
            failure_ = std::move(failure);
            stopping_ = true;
        }
        lock.unlock();
        // Each waiting thread waits for a different turn, so waking just one could miss the one
        // that is next.
        turn_.notify_all();
        if (failed) {
            return;
        }
    }
}

}  // namespace zuntconv
