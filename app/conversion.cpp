// SPDX-License-Identifier: MIT
#include "conversion.hpp"

#include <cstring>

#include "text/kernels.hpp"

namespace zuntconv {

// Cuts incoming blocks into lines and hands them to takeLine, whose stage decides whether a line
// becomes the header prefix, is dropped or is converted. A partial line, or a CR whose LF may
// still follow, is carried in members to the next call, so blocks must come in file order, with
// finish last. convertHistory runs that sequence over a single block.
std::optional<LineFault> HistoryConverter::feed(std::string_view bytes, Buffer& out) {
    const char* p = bytes.data();
    const char* const end = p + bytes.size();
    if (ended_ || p == end) {
        return std::nullopt;
    }
    // With "a\r" in one block and "\nb" in the next, this LF belongs to the line already taken;
    // seen as a line end, it would count an extra empty line.
    if (pendingCr_) {
        pendingCr_ = false;
        if (*p == '\n') {
            ++p;
        }
    }
    while (p < end) {
        const char* lineEnd = kernels::findLineEnd(p, end);
        if (lineEnd == end) {
            partial_.append(p, end);
            break;
        }
        std::string_view line(p, static_cast<std::size_t>(lineEnd - p));
        if (!partial_.empty()) {
            partial_.append(line);
            // From here line views partial_, which may therefore be cleared only after takeLine
            // returns.
            line = partial_;
        }
        const char terminator = *lineEnd;
        // Ctrl-Z ends the file like its physical end: only bytes in front of
        // it make a last line.
        if (terminator != '\x1a' || !line.empty()) {
            if (auto fault = takeLine(line, out)) {
                return fault;
            }
        }
        partial_.clear();
        if (terminator == '\x1a') {
            ended_ = true;
            return std::nullopt;
        }
        p = lineEnd + 1;
        if (terminator == '\r') {
            if (p == end) {
                pendingCr_ = true;
            } else if (*p == '\n') {
                ++p;
            }
        }
    }
    return std::nullopt;
}

std::optional<LineFault> HistoryConverter::finish(Buffer& out) {
    if (!ended_ && !partial_.empty()) {
        const std::string last = std::move(partial_);
        partial_.clear();
        if (auto fault = takeLine(last, out)) {
            return fault;
        }
    }
    ended_ = true;
    // Still at this stage, exactly one line was taken. An empty history is still at the header
    // stage and gives no fault.
    if (stage_ == Stage::skipped) {
        return LineFault{0,
                         "holds only one line: a header line and a second line must come before "
                         "the records"};
    }
    return std::nullopt;
}

std::optional<LineFault> HistoryConverter::takeLine(std::string_view line, Buffer& out) {
    ++lineNumber_;
    switch (stage_) {
        case Stage::header:
            headerPrefix_ = cleanLine(line);
            headerPrefix_.push_back(',');
            stage_ = Stage::skipped;
            return std::nullopt;
        case Stage::skipped:
            stage_ = Stage::records;
            return std::nullopt;
        case Stage::records:
            break;
    }
    // Reserves the worst case up front: prefix, longest converted record and 2 bytes for CR LF. A
    // fault returns before the commit, so no part of the faulty line joins the output.
    char* tail = out.reserveTail(headerPrefix_.size() + maxConvertedSize(line.size()) + 2);
    std::memcpy(tail, headerPrefix_.data(), headerPrefix_.size());
    const ConvertedRecord record = convertRecordInto(line, context_, tail + headerPrefix_.size());
    if (record.fault != DateFault::none) {
        return LineFault{lineNumber_, std::string(describe(record.fault))};
    }
    char* end = record.end;
    *end++ = '\r';
    *end++ = '\n';
    out.commitTail(end);
    return std::nullopt;
}

ConversionResult convertHistory(std::string_view history, DateContext context) {
    HistoryConverter converter(context);
    Buffer out;
    std::optional<LineFault> fault = converter.feed(history, out);
    if (!fault) {
        fault = converter.finish(out);
    }
    // After a fault, the output still holds the lines converted before it.
    return {std::string(out.view()), std::move(fault)};
}

}  // namespace zuntconv
