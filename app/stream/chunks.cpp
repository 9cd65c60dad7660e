// SPDX-License-Identifier: MIT
#include "stream/chunks.hpp"

#include <cstring>
#include <utility>

#include "resource_failure.hpp"

namespace zuntconv {

namespace {

// Where the bytes can be cut so that both sides hold whole lines: after the
// last LF, or after the last CR whose next byte is known not to be LF. Only
// bytes from `from` on are looked at (those before were looked at by an
// earlier call). 0 when there is no such place.
std::size_t lastLineBoundary(std::string_view bytes, std::size_t from) {
    std::size_t i = bytes.size();
    if (i > 0 && bytes[i - 1] == '\r') {
        --i;  // its LF may be in the next read
    }
    for (; i > from; --i) {
        if (bytes[i - 1] == '\n' || bytes[i - 1] == '\r') {
            return i;
        }
    }
    return 0;
}

void clearConversion(Chunk& chunk) {
    chunk.output.clear();
    chunk.consumed = 0;
    chunk.fault.reset();
    chunk.stream.reset();
}

}  // namespace

std::optional<Failure> ChunkReader::fill(Chunk& chunk, CtrlZ search) {
    Buffer& input = chunk.input;
    input.clear();
    input.append(carry_.view());
    carry_.clear();
    chunk.last = false;
    chunk.continues = !atLineStart_;
    char* tail = input.reserveTail(readSize_);
    std::size_t got = 0;
    if (auto failure = source_.read(tail, readSize_, got)) {
        return failure;
    }
    if (got == 0) {
        chunk.last = true;
        return std::nullopt;
    }
    if (search == CtrlZ::anywhere) {
        if (const void* ctrlZ = std::memchr(tail, '\x1a', got)) {
            input.commitTail(static_cast<const char*>(ctrlZ) + 1);
            chunk.last = true;
            return std::nullopt;
        }
    }
    // A CR that ended the previous read is looked at again, now that the
    // byte after it is known.
    const std::size_t from = input.size() == 0 ? 0 : input.size() - 1;
    input.commitTail(tail + got);
    const std::string_view bytes = input.view();
    std::size_t cut = lastLineBoundary(bytes, from);
    atLineStart_ = cut != 0;
    if (cut == 0) {
        // A line longer than a chunk. A CR at its end waits for the byte
        // after it, as above.
        cut = bytes.back() == '\r' ? bytes.size() - 1 : bytes.size();
    }
    if (search == CtrlZ::inCarry) {
        if (const void* ctrlZ = std::memchr(bytes.data() + cut, '\x1a', bytes.size() - cut)) {
            input.truncate(static_cast<std::size_t>(static_cast<const char*>(ctrlZ) + 1 - bytes.data()));
            chunk.last = true;
            return std::nullopt;
        }
    }
    carry_.append(bytes.substr(cut));
    input.truncate(cut);
    return std::nullopt;
}

void convertChunk(Chunk& chunk, const RecordStream& start, std::size_t room) {
    clearConversion(chunk);
    if (chunk.continues) {
        return;
    }
    const Shortage shortage = shortageIn([&] {
        RecordStream& stream = chunk.stream.emplace(start.fresh());
        char* tail = chunk.output.reserveTail(room);
        StreamStep step = stream.convert(chunk.input.view().data(), chunk.input.size(), tail, room);
        chunk.output.commitTail(step.out);
        chunk.consumed = step.consumed;
        chunk.fault = std::move(step.fault);
    });
    if (shortage) {
        clearConversion(chunk);
    }
}

std::optional<Failure> OrderedWriter::take(Chunk& chunk) {
    std::size_t at = 0;
    if (!chunk.continues) {
        if (chunk.fault) {
            return output_.lineFailure(lineBase_ + stream_.lines(), *chunk.fault);
        }
        lineBase_ += stream_.lines();
        stream_ = chunk.stream ? *chunk.stream : stream_.fresh();
        at = chunk.consumed;
        if (chunk.output.size() != 0) {
            if (auto failure = output_.sink.write(chunk.output.view())) {
                return failure;
            }
        }
    }
    return convertAndWrite(stream_, chunk.input.view().substr(at), chunk.last, chunk.output, output_,
                           lineBase_);
}

}  // namespace zuntconv
