// SPDX-License-Identifier: MIT
// Record lines converted as a stream: the block loop takes the bytes as they
// come and carries what a line cut off needs into the next call (where its
// date stands, the month read so far, whether the last kept byte was a
// comma, a CR whose LF may come next), so no line is ever held whole, and
// the output of one call is bounded by the room the caller gives it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "text/kernels/kernel.hpp"
#include "text/rule/rule.hpp"

namespace zuntconv {

// Why the history's lines could not be converted; line 0 means the file as a whole.
struct LineFault {
    std::uint64_t line = 0;
    std::string message;
};

// What one call did: input bytes taken, the new end of the output, and a
// fault that ends the conversion. A fault leaves `out` at the start of the
// line it concerns, as far as that line was written by this call.
struct StreamStep {
    std::size_t consumed = 0;
    char* out = nullptr;
    std::optional<LineFault> fault;
};

class RecordStream {
public:
    // Output calls need at least this much room to be sure to make progress.
    static constexpr std::size_t minimumRoom = 256;

    // `headerPrefix` (the cleaned header and its ",") must outlive the stream.
    RecordStream(DateContext date, std::string_view headerPrefix) : context_(headerPrefix, date) {}

    // Converts from the start of [in, in + n) until the input is used up, the
    // output room is nearly gone, a Ctrl-Z ends the history, or a fault.
    StreamStep convert(const char* in, std::size_t n, char* out, std::size_t room);

    // The history has ended: completes a last line without a line end.
    // Needs 8 bytes of room.
    StreamStep finish(char* out);

    // A stream for the same header and date, at a line start.
    [[nodiscard]] RecordStream fresh() const { return RecordStream(context_); }

    // The next byte, if LF, belongs to a CR already taken.
    void expectLf() { state_.carries.cr = 1; }

    // Lines completed since the stream began; a fault is in the next one.
    [[nodiscard]] std::uint64_t lines() const { return lines_; }
    [[nodiscard]] bool ended() const { return ended_; }
    // Output written by earlier calls for the line not yet completed.
    [[nodiscard]] std::uint64_t lineOutputBefore() const { return lineOutput_; }

private:
    explicit RecordStream(const RunContext& context) : context_(context) {}

    bool takeOneByte(const char*& p, char*& out, const char* outEnd, std::optional<LineFault>& fault);
    bool writeHeader(char*& out, const char* outEnd);
    bool endLine(char*& out, bool endedInCr, std::optional<LineFault>& fault);
    void endHistory(char*& out, std::optional<LineFault>& fault);
    [[nodiscard]] LineFault faultHere() const;

    // Largest first, so that the stream, copied for every chunk, has no holes.
    RunContext context_;  // derived once for the run, copied with the stream
    LineState state_;
    std::uint64_t lines_ = 0;
    std::uint64_t lineOutput_ = 0;
    std::size_t headerOwed_ = 0;  // of the current line's header, still to write
    bool ended_ = false;
};

}  // namespace zuntconv
