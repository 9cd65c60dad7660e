// SPDX-License-Identifier: MIT
#include "record_stream.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "text/bulk.hpp"
#include "text/kernels.hpp"

namespace zuntconv {

namespace {

bool isDropped(char c) {
    return c == '"' || c == ' ';
}

// Cleans and fills a piece of a line whose earlier pieces left `lastComma`
// (the last byte kept so far was a comma), and updates it. The kernel knows
// nothing of the line's other pieces: a "0" owed to a comma that ended the
// previous piece is written here, and the kernel's trailing "0" after a
// comma that ends this piece is taken back, since the line may go on.
char* cleanFillPiece(const char* in, std::size_t n, char* out, bool& lastComma) {
    std::size_t first = 0;
    while (first < n && isDropped(in[first])) {
        ++first;
    }
    if (first == n) {
        return out;
    }
    if (lastComma && in[first] == ',') {
        *out++ = '0';
    }
    std::size_t last = n;
    while (isDropped(in[last - 1])) {
        --last;
    }
    char* end = kernels::cleanFillInto(in + first, last - first, out);
    lastComma = in[last - 1] == ',';
    return lastComma ? end - 1 : end;
}

// Whether the bulk kernel pays on input that starts like this: its cost grows
// with the zeros, years and line ends it inserts, and on long records, whose
// empty fields come often, the per-line kernel is faster. Judged by the lines
// that start in the first few KiB.
bool bulkPays(const char* p, const char* end) {
    constexpr std::size_t sample = 4096;
    constexpr std::size_t longLine = 256;
    const std::size_t n = std::min(static_cast<std::size_t>(end - p), sample);
    const auto lineEnds = static_cast<std::size_t>(std::count(p, p + n, '\n') + std::count(p, p + n, '\r'));
    // CR LF counts twice: half the length per line end is the long-line mark.
    return lineEnds * longLine / 2 >= n;
}

// Room a piece of n input bytes may need, vector stores past its end, the
// year and the line's end included.
constexpr std::size_t pieceSlack = 64;

}  // namespace

StreamStep RecordStream::convert(const char* in, std::size_t n, char* out, std::size_t room) {
    const char* p = in;
    const char* const end = in + n;
    char* const outStart = out;
    const char* const outEnd = out + room;
    std::optional<LineFault> fault;
    useBulk_ = bulkPays(p, end);
    while (p < end && !ended_ && !fault) {
        if (pendingCr_) {
            pendingCr_ = false;
            if (*p == '\n') {
                ++p;
                continue;
            }
        }
        if (phase_ == Phase::lineStart) {
            p = convertLines(p, end, out, outEnd, fault);
            if (p == end || ended_ || fault || pendingCr_) {
                continue;
            }
        }
        const char* const before = p;
        const char* const outBefore = out;
        p = convertPieces(p, end, out, outEnd, fault);
        if (p == before && out == outBefore && !fault && !ended_) {
            break;  // the room is used up
        }
    }
    if (fault) {
        // Whatever this call wrote of the faulty line is taken back.
        const auto back = std::min<std::uint64_t>(lineOutput_, static_cast<std::uint64_t>(out - outStart));
        out -= back;
        lineOutput_ -= back;
    }
    return {static_cast<std::size_t>(p - in), out, std::move(fault)};
}

StreamStep RecordStream::finish(char* out) {
    std::optional<LineFault> fault;
    if (!ended_ && phase_ != Phase::lineStart) {
        endLine(out, fault);
    }
    ended_ = true;
    return {0, out, std::move(fault)};
}

const char* RecordStream::convertBulk(const char* p, const char* end, char*& out, const char* outEnd) {
    if (!useBulk_) {
        return p;
    }
    const BulkResult taken = convertWholeLines(p, static_cast<std::size_t>(end - p), out,
                                               static_cast<std::size_t>(outEnd - out), bulk_);
    out = taken.out;
    lines_ += taken.lines;
    return p + taken.consumed;
}

const char* RecordStream::convertLines(const char* p, const char* end, char*& out, const char* outEnd,
                                       std::optional<LineFault>& fault) {
    while (p < end) {
        // Many whole lines at once; the first line the bulk kernel does not
        // take in full (cut off, too long for the room, a Ctrl-Z or a fault)
        // goes through the per-line code below, and then the loop comes back.
        p = convertBulk(p, end, out, outEnd);
        if (p == end) {
            return p;
        }
        const char* const lineEnd = kernels::findLineEnd(p, end);
        if (lineEnd == end) {
            return p;
        }
        const auto length = static_cast<std::size_t>(lineEnd - p);
        if (static_cast<std::size_t>(outEnd - out) < bulk_.header.size() + maxConvertedSize(length) + 2) {
            return p;
        }
        const char terminator = *lineEnd;
        // Ctrl-Z ends the file like its physical end: only bytes in front of
        // it make a last line.
        if (terminator != '\x1a' || length != 0) {
            std::memcpy(out, bulk_.header.data(), bulk_.header.size());
            const ConvertedRecord record =
                convertRecordInto({p, length}, context_, out + bulk_.header.size());
            if (record.fault != DateFault::none) {
                fault = faultHere(record.fault);
                return p;
            }
            char* lineOut = record.end;
            *lineOut++ = '\r';
            *lineOut++ = '\n';
            out = lineOut;
            ++lines_;
        }
        p = lineEnd + 1;
        if (terminator == '\x1a') {
            ended_ = true;
            return p;
        }
        if (terminator == '\r') {
            if (p == end) {
                pendingCr_ = true;
                return p;
            }
            if (*p == '\n') {
                ++p;
            }
        }
    }
    return p;
}

const char* RecordStream::convertPieces(const char* p, const char* end, char*& out, const char* outEnd,
                                        std::optional<LineFault>& fault) {
    if (phase_ == Phase::lineStart) {
        const char c = *p;
        if (c == '\x1a') {
            ended_ = true;
            return p + 1;
        }
        if (c == '\n' || c == '\r') {
            fault = faultHere(DateFault::noSlash);  // an empty line
            return p;
        }
        phase_ = Phase::header;
        headerDone_ = 0;
        lineOutput_ = 0;
    }
    if (phase_ == Phase::header) {
        const std::size_t n =
            std::min(bulk_.header.size() - headerDone_, static_cast<std::size_t>(outEnd - out));
        std::memcpy(out, bulk_.header.data() + headerDone_, n);
        out += n;
        headerDone_ += n;
        lineOutput_ += n;
        if (headerDone_ < bulk_.header.size()) {
            return p;
        }
        phase_ = Phase::beforeSlash;
        month_ = MonthReader();
        lastComma_ = false;
    }
    while (p < end) {
        const auto room = static_cast<std::size_t>(outEnd - out);
        if (room < minimumRoom) {
            return p;
        }
        const char* const lineEnd = kernels::findLineEnd(p, end);
        const char* const pieceEnd =
            p + std::min(static_cast<std::size_t>(lineEnd - p), (room - pieceSlack) / 2);
        char* const before = out;
        convertPiece(p, pieceEnd, out);
        lineOutput_ += static_cast<std::uint64_t>(out - before);
        if (p == lineEnd && lineEnd != end) {
            const char terminator = *p;
            if (!endLine(out, fault)) {
                return p;
            }
            ++p;
            if (terminator == '\x1a') {
                ended_ = true;
            } else if (terminator == '\r') {
                pendingCr_ = true;
            }
            return p;
        }
    }
    return p;
}

void RecordStream::convertPiece(const char*& p, const char* pieceEnd, char*& out) {
    if (phase_ == Phase::beforeSlash) {
        const auto* slash =
            static_cast<const char*>(std::memchr(p, '/', static_cast<std::size_t>(pieceEnd - p)));
        const char* const take = slash != nullptr ? slash + 1 : pieceEnd;
        month_.feed(p, static_cast<std::size_t>(take - p));
        out = cleanFillPiece(p, static_cast<std::size_t>(take - p), out, lastComma_);
        p = take;
        if (slash == nullptr) {
            return;
        }
        phase_ = Phase::beforeComma;
    }
    if (phase_ == Phase::beforeComma) {
        const auto* comma =
            static_cast<const char*>(std::memchr(p, ',', static_cast<std::size_t>(pieceEnd - p)));
        const char* const take = comma != nullptr ? comma : pieceEnd;
        month_.feed(p, static_cast<std::size_t>(take - p));
        out = cleanFillPiece(p, static_cast<std::size_t>(take - p), out, lastComma_);
        p = take;
        if (comma == nullptr) {
            return;
        }
        // The date's side ends in its "/" or a byte after it, never a comma,
        // so the comma state starts afresh behind the year.
        const int year = context_.currentYear;
        const int inserted = month_.isLater(context_.currentMonth) ? previousYear(year) : year;
        *out++ = '/';
        out = std::to_chars(out, out + 16, inserted).ptr;
        phase_ = Phase::rest;
    }
    out = cleanFillPiece(p, static_cast<std::size_t>(pieceEnd - p), out, lastComma_);
    p = pieceEnd;
}

bool RecordStream::endLine(char*& out, std::optional<LineFault>& fault) {
    switch (phase_) {
        case Phase::lineStart:
        case Phase::header:
        case Phase::beforeSlash:
            fault = faultHere(DateFault::noSlash);
            return false;
        case Phase::beforeComma:
            fault = faultHere(DateFault::noCommaAfterSlash);
            return false;
        case Phase::rest:
            break;
    }
    if (lastComma_) {
        *out++ = '0';
    }
    *out++ = '\r';
    *out++ = '\n';
    ++lines_;
    phase_ = Phase::lineStart;
    lineOutput_ = 0;
    return true;
}

LineFault RecordStream::faultHere(DateFault fault) const {
    return {lines_ + 1, std::string(describe(fault))};
}

}  // namespace zuntconv
