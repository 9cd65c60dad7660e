// SPDX-License-Identifier: MIT
// Record lines converted as a stream of pieces. The few facts a record needs
// are carried from one piece to the next (where its date stands, the month
// read so far, whether the last kept byte was a comma, a CR whose LF may come
// next), so no line is ever held whole, and the output of one call is
// bounded by the room the caller gives it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "text/bulk.hpp"
#include "text/month_reader.hpp"
#include "text/text.hpp"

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
    RecordStream(DateContext context, std::string_view headerPrefix)
        : bulk_(headerPrefix, context), context_(context) {}

    // Converts from the start of [in, in + n) until the input is used up, the
    // output room is nearly gone, a Ctrl-Z ends the history, or a fault.
    StreamStep convert(const char* in, std::size_t n, char* out, std::size_t room);

    // The history has ended: completes a last line without a line end.
    // Needs 8 bytes of room.
    StreamStep finish(char* out);

    // A stream for the same header and date, at a line start.
    [[nodiscard]] RecordStream fresh() const { return {context_, bulk_}; }

    // The next byte, if LF, belongs to a CR already taken.
    void expectLf() { pendingCr_ = true; }

    // Lines completed since the stream began; a fault is in the next one.
    [[nodiscard]] std::uint64_t lines() const { return lines_; }
    [[nodiscard]] bool ended() const { return ended_; }
    // Output written by earlier calls for the line not yet completed.
    [[nodiscard]] std::uint64_t lineOutputBefore() const { return lineOutput_; }

private:
    RecordStream(DateContext context, const BulkContext& bulk) : bulk_(bulk), context_(context) {}

    enum class Phase { lineStart, header, beforeSlash, beforeComma, rest };

    // Whole lines by the bulk kernel, as many as it takes.
    const char* convertBulk(const char* p, const char* end, char*& out, const char* outEnd);
    // The usual case: whole lines that fit, each converted in one go.
    const char* convertLines(const char* p, const char* end, char*& out, const char* outEnd,
                             std::optional<LineFault>& fault);
    // A line in pieces, from wherever it stands to its end or the input's or
    // the room's end.
    const char* convertPieces(const char* p, const char* end, char*& out, const char* outEnd,
                              std::optional<LineFault>& fault);
    void convertPiece(const char*& p, const char* pieceEnd, char*& out);
    bool endLine(char*& out, std::optional<LineFault>& fault);
    LineFault faultHere(DateFault fault) const;

    // Largest first, so that the stream, copied for every chunk, has no holes.
    BulkContext bulk_;  // derived once for the run, copied with the stream
    std::size_t headerDone_ = 0;
    std::uint64_t lines_ = 0;
    std::uint64_t lineOutput_ = 0;
    MonthReader month_;
    Phase phase_ = Phase::lineStart;
    DateContext context_;
    bool lastComma_ = false;
    bool pendingCr_ = false;
    bool ended_ = false;
    bool useBulk_ = true;  // for the input of the current call
};

}  // namespace zuntconv
