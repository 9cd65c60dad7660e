// SPDX-License-Identifier: MIT
// The conversion of a history file's bytes into the output's bytes, without
// any file: the run feeds it chunks as they are read, the tests and fuzzers
// feed it bytes they make.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "text/rule/rule.hpp"
#include "text/stream/buffer.hpp"
#include "text/stream/record_stream.hpp"

namespace zuntconv {

// Splits the history into lines (CR LF, LF or CR ends a line; Ctrl-Z ends the
// file), drops the second line, and turns every record into an output line
// of the cleaned header text, a comma, the converted record and CR LF. The
// header text is the one thing held; the skipped line is read past and the
// records are converted as they stream by.
class HistoryConverter {
public:
    explicit HistoryConverter(DateContext date) : date_(date) {}
    // The record stream refers to the header text held here.
    HistoryConverter(const HistoryConverter&) = delete;
    HistoryConverter& operator=(const HistoryConverter&) = delete;

    // As RecordStream::convert, for the whole history; line numbers count
    // from the file's first line.
    StreamStep convert(const char* in, std::size_t n, char* out, std::size_t room);
    // The history has ended. Needs 8 bytes of room.
    StreamStep finish(char* out);

    // The same into a growing buffer, for tests and fuzzers. On a fault the
    // buffer ends where the faulty line would have begun.
    std::optional<LineFault> feed(std::string_view bytes, Buffer& out);
    std::optional<LineFault> finish(Buffer& out);

    // True once the header and the skipped line are behind.
    [[nodiscard]] bool inRecords() const { return records_.has_value(); }
    // True once a Ctrl-Z has ended the history.
    [[nodiscard]] bool ended() const { return ended_ || (records_ && records_->ended()); }
    [[nodiscard]] const std::string& headerPrefix() const { return headerPrefix_; }
    [[nodiscard]] std::uint64_t linesTaken() const {
        return frontLines_ + (records_ ? records_->lines() : 0);
    }
    // The records' stream, once inRecords().
    [[nodiscard]] const RecordStream& records() const { return *records_; }

private:
    enum class Stage { fileStart, header, skipped };

    std::optional<LineFault> takeFrontMatter(const char*& p, const char* end);
    std::optional<LineFault> takeFileStart(const char*& p, const char* end);
    std::optional<LineFault> appendHeader(std::string_view raw);
    std::optional<LineFault> endFrontLine(const char*& p, const char* end);
    std::optional<LineFault> takeHeldBytes();

    DateContext date_;
    Stage stage_ = Stage::fileStart;
    std::string headerPrefix_;       // the cleaned header text, then its ","
    std::uint64_t headerBytes_ = 0;  // of the header line as read
    std::optional<RecordStream> records_;
    unsigned char held_[3] = {};  // the file's first bytes, while they may be a byte order mark
    std::size_t heldCount_ = 0;
    bool lineHasBytes_ = false;  // the header or skipped line under way
    bool pendingCr_ = false;     // the last block ended in CR: a leading LF is its partner
    bool ended_ = false;
    std::uint64_t frontLines_ = 0;
};

// The whole conversion of an in-memory history, for tests and fuzzing.
struct ConversionResult {
    std::string output;
    std::optional<LineFault> fault;
};
ConversionResult convertHistory(std::string_view history, DateContext date);

}  // namespace zuntconv
