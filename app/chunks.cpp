// SPDX-License-Identifier: MIT
#include "chunks.hpp"

#include <new>

namespace zuntconv {

// Converts one chunk into its own output buffer and notes where it stopped, so that
// OrderedWriter::take can carry on from there. The results are reset first, so nothing from an
// earlier use of the chunk survives.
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
        // The throw may come after the stream was emplaced; left set, take would carry on from it.
        chunk.output.clear();
        chunk.consumed = 0;
        chunk.fault.reset();
        chunk.stream.reset();
    }
}

}  // namespace zuntconv
