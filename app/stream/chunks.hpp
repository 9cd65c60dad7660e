// SPDX-License-Identifier: MIT
// The unit the run reads, converts and writes: a chunk of the history, one
// read's worth, cut after its last line end. A chunk's whole way is here:
// filled from the history (ChunkReader), converted on its own where it can
// be (convertChunk), then taken in file order, its output written and what
// it left converted (OrderedWriter). A thread layout only decides which
// thread does which of these, and when.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "failure.hpp"
#include "stream/pipeline.hpp"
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

// Reads the history in chunks, one read each. A chunk ends after its last
// line end, the rest going to the next chunk; a chunk with no line end is
// passed on whole, and the next one continues its line. A Ctrl-Z ends the
// history: the chunk holding it is the last and nothing after it is read.
class ChunkReader {
public:
    // Where fill looks for a Ctrl-Z: in every byte read, or only in those
    // carried past the chunk's end, for a caller that converts each chunk
    // before it reads the next and asks its converter about the rest.
    enum class CtrlZ { anywhere, inCarry };

    ChunkReader(ByteSource& source, std::size_t readSize) : source_(source), readSize_(readSize) {}

    // Fills the next chunk in file order (its `last` set at the end, or at
    // a Ctrl-Z where `search` finds one).
    std::optional<Failure> fill(Chunk& chunk, CtrlZ search = CtrlZ::anywhere);

private:
    ByteSource& source_;
    std::size_t readSize_;
    Buffer carry_;  // the start of a line that the last read cut off
    bool atLineStart_ = true;
};

// Converts what one chunk can convert on its own into at most `room` bytes,
// with a fresh copy of `start` (the run's stream, whose header and date
// every chunk shares). A chunk that continues a line is left whole to the
// OrderedWriter, and so is one for which there was no memory: that side
// converts it in its turn or reports the shortage.
void convertChunk(Chunk& chunk, const RecordStream& start, std::size_t room);

// Where the output goes: the sink, the most one write holds, and the
// history's name for line faults.
struct ChunkOutput {
    ByteSink& sink;
    const std::string& historyName;
    std::size_t room;

    [[nodiscard]] Failure lineFailure(std::uint64_t lineBase, const LineFault& fault) const {
        return Failure{historyName, fault.line == 0 ? 0 : lineBase + fault.line, fault.message};
    }
};

// Converts `input` with `converter` (a HistoryConverter or a RecordStream,
// carrying on from wherever it stands), writing each part of the output as
// soon as `out`'s room is used; at the end of the history, ends the last
// line. Line faults count from `lineBase`.
template <class Converter>
std::optional<Failure> convertAndWrite(Converter& converter, std::string_view input, bool last, Buffer& out,
                                       const ChunkOutput& output, std::uint64_t lineBase) {
    std::size_t at = 0;
    for (;;) {
        const bool more = at < input.size() && !converter.ended();
        if (!more && !last) {
            return std::nullopt;
        }
        out.clear();
        char* tail = out.reserveTail(output.room);
        StreamStep step = more ? converter.convert(input.data() + at, input.size() - at, tail, output.room)
                               : converter.finish(tail);
        at += step.consumed;
        if (step.fault) {
            return output.lineFailure(lineBase, *step.fault);
        }
        if (step.out != tail) {
            if (auto failure = output.sink.write({tail, static_cast<std::size_t>(step.out - tail)})) {
                return failure;
            }
        }
        if (!more) {
            return std::nullopt;
        }
    }
}

// Takes converted chunks in file order: writes what convertChunk made,
// converts what it left (its output room used up, or a chunk that continues
// a line) and writes that too.
class OrderedWriter {
public:
    // Goes on from `stream`, the records so far, of which `lineBase` lines
    // came before its first.
    OrderedWriter(const ChunkOutput& output, const RecordStream& stream, std::uint64_t lineBase)
        : stream_(stream), output_(output), lineBase_(lineBase) {}

    std::optional<Failure> take(Chunk& chunk);

private:
    RecordStream stream_;
    const ChunkOutput& output_;
    std::uint64_t lineBase_;  // lines in front of stream_'s first
};

// Where a part of the run left the history: a failure ends the run; without
// one, `finished` says whether the history was converted to its end.
struct RunProgress {
    std::optional<Failure> failure;
    bool finished = false;
};

// A thread layout: run(reader, writer, historyName) fills chunks, converts
// them on its threads and takes them, until the history ends or something
// fails (a failure is reported once every chunk in front of it is taken;
// `historyName` names resource failures). It returns unfinished, with
// nothing read, when no thread could take part, for want of threads or of
// memory for their buffers.
template <class Layout>
concept ChunkLayout = requires(Layout& layout, ChunkReader& reader, OrderedWriter& writer,
                               const std::string& historyName) {
    { layout.run(reader, writer, historyName) } -> std::same_as<RunProgress>;
};

}  // namespace zuntconv
