// SPDX-License-Identifier: MIT
// The conversion of a history file's bytes into the output's bytes, without
// any file: the run feeds it blocks as they are read, the tests and fuzzers
// feed it bytes they make.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "buffer.hpp"
#include "text/text.hpp"

namespace zuntconv {

// Why the history's lines could not be converted; line 0 means the file as a whole.
struct LineFault {
    std::uint64_t line = 0;
    std::string message;
};

// Splits the history into lines (CR LF, LF or CR ends a line; Ctrl-Z ends the
// file), drops the second line, and turns every record into an output line
// of the cleaned header text, a comma, the converted record and CR LF.
class HistoryConverter {
public:
    explicit HistoryConverter(DateContext context) : context_(context) {}

    // A converter for a run of record lines further into the file, whose
    // header text (with its ",") is already known. Line numbers count from
    // the first line it is fed.
    static HistoryConverter forRecords(DateContext context, std::string headerPrefix) {
        HistoryConverter converter(context);
        converter.stage_ = Stage::records;
        converter.headerPrefix_ = std::move(headerPrefix);
        return converter;
    }

    // Converts every whole line in `bytes`, appending output to `out`; a
    // line cut off at the end is kept for the next call.
    std::optional<LineFault> feed(std::string_view bytes, Buffer& out);

    // The history has ended: converts a last line without a line end.
    std::optional<LineFault> finish(Buffer& out);

    // True once the header and the skipped line are behind.
    [[nodiscard]] bool inRecords() const { return stage_ == Stage::records; }
    [[nodiscard]] const std::string& headerPrefix() const { return headerPrefix_; }
    [[nodiscard]] std::uint64_t linesTaken() const { return lineNumber_; }

private:
    enum class Stage { header, skipped, records };

    std::optional<LineFault> takeLine(std::string_view line, Buffer& out);

    DateContext context_;
    Stage stage_ = Stage::header;
    std::string headerPrefix_;  // the cleaned header text and its ","
    std::string partial_;       // the start of a line cut off by a block's end
    std::uint64_t lineNumber_ = 0;
    bool pendingCr_ = false;  // the last block ended in CR: a leading LF is its partner
    bool ended_ = false;
};

// The whole conversion of an in-memory history, for tests and fuzzing.
struct ConversionResult {
    std::string output;
    std::optional<LineFault> fault;
};
ConversionResult convertHistory(std::string_view history, DateContext context);

}  // namespace zuntconv
