// SPDX-License-Identifier: MIT
#include "text/stream/record_stream.hpp"

#include <algorithm>
#include <cstring>

namespace zuntconv {

StreamStep RecordStream::convert(const char* in, std::size_t n, char* out, std::size_t room) {
    const char* p = in;
    const char* const end = in + n;
    char* const outStart = out;
    const char* const outEnd = out + room;
    std::optional<LineFault> fault;
    bool more = true;
    while (more && p < end && !ended_ && !fault) {
        if (headerOwed_ != 0 && !writeHeader(out, outEnd)) {
            break;
        }
        const bool began = state_.atLineStart;
        char* const before = out;
        const KernelResult step = convertRecords(p, static_cast<std::size_t>(end - p), out,
                                                 static_cast<std::size_t>(outEnd - out), context_, state_);
        p += step.consumed;
        out = step.out;
        lines_ += step.lines;
        if (state_.atLineStart) {
            lineOutput_ = 0;
        } else if (began || step.lines != 0) {
            lineOutput_ = static_cast<std::uint64_t>(out - step.lineOut);
        } else {
            lineOutput_ += static_cast<std::uint64_t>(out - before);
        }
        switch (step.stop) {
            case KernelStop::input:
                break;
            case KernelStop::ctrlZ:
                // Ctrl-Z ends the history like its physical end.
                ended_ = true;
                endHistory(out, fault);
                break;
            case KernelStop::badLine:
                fault = faultHere();
                break;
            case KernelStop::room:
                // With room left and nothing taken, what stands in the way
                // is a header longer than the room: it goes out in pieces.
                more = (step.consumed == 0 && out == before) && takeOneByte(p, out, outEnd, fault);
                break;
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
    if (!ended_) {
        endHistory(out, fault);
    }
    ended_ = true;
    return {0, out, std::move(fault)};
}

// The one byte the block loop cannot take for want of room: the first of a
// line (whose header comes first), or a line end (which brings the next
// line's header). False when there is too little room even for this.
bool RecordStream::takeOneByte(const char*& p, char*& out, const char* outEnd,
                               std::optional<LineFault>& fault) {
    const char c = *p;
    Carries& carries = state_.carries;
    const bool lf = c == lineEnds::lf && carries.cr == 0;
    if (state_.atLineStart) {
        if (c == lineEnds::lf && carries.cr != 0) {
            carries.cr = 0;  // the LF of a CR LF: no line yet
            ++p;
            return true;
        }
        if (c == lineEnds::ctrlZ) {
            ended_ = true;
            ++p;
            return true;
        }
        state_.atLineStart = false;
        state_.month = MonthReader();
        headerOwed_ = context_.header.size();
        lineOutput_ = 0;
        return writeHeader(out, outEnd);
    }
    if ((c != lineEnds::cr && !lf) || outEnd - out < 3) {
        return false;
    }
    if (!endLine(out, c == lineEnds::cr, fault)) {
        return false;
    }
    ++p;
    return true;
}

// Writes as much of the current line's header as fits; true once it is all out.
bool RecordStream::writeHeader(char*& out, const char* outEnd) {
    const std::size_t n = std::min(headerOwed_, static_cast<std::size_t>(outEnd - out));
    std::memcpy(out, context_.header.data() + (context_.header.size() - headerOwed_), n);
    out += n;
    headerOwed_ -= n;
    lineOutput_ += n;
    return headerOwed_ == 0;
}

// Ends the current line, or finds it has no year: then the fault, and nothing written.
bool RecordStream::endLine(char*& out, bool endedInCr, std::optional<LineFault>& fault) {
    if (state_.carries.noYear() != 0) {
        fault = faultHere();
        return false;
    }
    if (state_.carries.comma != 0) {
        *out++ = '0';
    }
    std::memcpy(out, lineEnds::output.data(), lineEnds::output.size());
    out += lineEnds::output.size();
    ++lines_;
    lineOutput_ = 0;
    state_.startLine(endedInCr);
    return true;
}

// The history ends inside a line, or at a line start.
void RecordStream::endHistory(char*& out, std::optional<LineFault>& fault) {
    if (!state_.atLineStart) {
        endLine(out, false, fault);
    }
}

LineFault RecordStream::faultHere() const {
    const DateFault why = state_.carries.noSlash != 0 ? DateFault::noSlash : DateFault::noCommaAfterSlash;
    return {lines_ + 1, std::string(describe(why))};
}

}  // namespace zuntconv
