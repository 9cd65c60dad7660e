// SPDX-License-Identifier: MIT
// The unit the run reads, converts and writes: a chunk of the history, one
// read's worth, cut after its last line end. What every thread layout
// shares: a chunk's own conversion, and the one interface by which the run
// hands a layout its chunks and takes them back in file order.
#pragma once

#include <concepts>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "failure.hpp"
#include "text/stream/buffer.hpp"
#include "text/stream/record_stream.hpp"

namespace zuntconv {

struct Chunk {
    Buffer input;            // from a line start, or further into a line when `continues`
    bool last = false;       // the end of the history: a line without line end counts
    bool continues = false;  // needs the state the previous chunk ends in
    Buffer output;
    std::size_t consumed = 0;            // input bytes converted into `output`
    std::optional<RecordStream> stream;  // where the conversion stopped; none when it did not start
    std::optional<LineFault> fault;      // its line counts from the chunk's start
};

// Converts what one chunk can convert on its own into at most `room` bytes,
// with a fresh copy of `start` (the run's stream, whose header and date
// every chunk shares). A chunk that continues a line is left whole to the
// caller, and so is one for which there was no memory.
void convertChunk(Chunk& chunk, const RecordStream& start, std::size_t room);

// convertChunk, or, without memory for it, the chunk left whole to the side
// that writes the results: that side converts it in its turn or reports the
// shortage.
void convertOrLeave(Chunk& chunk, const RecordStream& start, std::size_t room);

// Fills the next chunk in file order (its `last` set at the end).
using FillChunk = std::function<std::optional<Failure>(Chunk&)>;
// Takes a converted chunk, in file order: writes it, and converts and
// writes what it left.
using TakeChunk = std::function<std::optional<Failure>(Chunk&)>;

// Where a part of the run left the history: a failure ends the run; without
// one, `finished` says whether the history was converted to its end.
struct RunProgress {
    std::optional<Failure> failure;
    bool finished = false;
};

// A thread layout: run(fill, take, historyName) fills chunks, converts them
// on its threads and takes them, until the history ends or something fails
// (a failure is reported once every chunk in front of it is taken;
// `historyName` names resource failures). It returns unfinished, with
// nothing read, when no thread could take part, for want of threads or of
// memory for their buffers.
template <class Layout>
concept ChunkLayout = requires(Layout& layout, const FillChunk& fill, const TakeChunk& take,
                               const std::string& historyName) {
    { layout.run(fill, take, historyName) } -> std::same_as<RunProgress>;
};

}  // namespace zuntconv
