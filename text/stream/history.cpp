// SPDX-License-Identifier: MIT
#include "text/stream/history.hpp"

#include <new>
#include <stdexcept>

namespace zuntconv {

namespace {

constexpr std::uint64_t headerLine = 1;

// Output room per step of the buffer forms.
constexpr std::size_t bufferStep = std::size_t{1} << 16;
constexpr std::uint64_t maxHeaderBytes = std::uint64_t{64} << 20;  // the message says 64 MiB

// The first line end or Ctrl-Z in [p, end), or end.
const char* findLineEnd(const char* p, const char* end) {
    while (p < end && !lineEnds::endsLine(*p) && *p != lineEnds::ctrlZ) {
        ++p;
    }
    return p;
}

}  // namespace

StreamStep HistoryConverter::convert(const char* in, std::size_t n, char* out, std::size_t room) {
    const char* p = in;
    if (ended_) {
        return {n, out, std::nullopt};
    }
    if (!records_) {
        if (auto fault = takeFrontMatter(p, in + n)) {
            return {static_cast<std::size_t>(p - in), out, std::move(fault)};
        }
        if (!records_ || ended_) {
            return {static_cast<std::size_t>(p - in), out, std::nullopt};
        }
    }
    const auto front = static_cast<std::size_t>(p - in);
    StreamStep step = records_->convert(p, n - front, out, room);
    step.consumed += front;
    if (step.fault && step.fault->line != 0) {
        step.fault->line += frontLines_;
    }
    return step;
}

StreamStep HistoryConverter::finish(char* out) {
    if (!ended_ && !records_) {
        if (auto fault = takeHeldBytes()) {
            return {0, out, std::move(fault)};
        }
        if (lineHasBytes_) {
            // A last line without a line end, as if it had one.
            const char lineEnd = lineEnds::lf;
            const char* p = &lineEnd;
            if (auto fault = endFrontLine(p, p + 1)) {
                return {0, out, std::move(fault)};
            }
        }
    }
    ended_ = true;
    if (records_) {
        StreamStep step = records_->finish(out);
        if (step.fault && step.fault->line != 0) {
            step.fault->line += frontLines_;
        }
        return step;
    }
    if (stage_ == Stage::skipped) {
        return {0, out,
                LineFault{0,
                          "holds only one line: a header line and a second line must come before "
                          "the records"}};
    }
    return {0, out, std::nullopt};
}

std::optional<LineFault> HistoryConverter::takeFrontMatter(const char*& p, const char* end) {
    while (p < end && !records_ && !ended_) {
        if (pendingCr_) {
            pendingCr_ = false;
            if (*p == lineEnds::lf) {
                ++p;
                continue;
            }
        }
        if (stage_ == Stage::fileStart) {
            if (auto fault = takeFileStart(p, end)) {
                return fault;
            }
            continue;
        }
        const char* lineEnd = findLineEnd(p, end);
        if (lineEnd != p) {
            lineHasBytes_ = true;
            if (stage_ == Stage::header) {
                if (auto fault = appendHeader({p, static_cast<std::size_t>(lineEnd - p)})) {
                    return fault;
                }
            }
            // The skipped line is read past: nothing of it is kept.
        }
        p = lineEnd;
        if (p == end) {
            break;
        }
        if (auto fault = endFrontLine(p, end)) {
            return fault;
        }
    }
    return std::nullopt;
}

std::optional<LineFault> HistoryConverter::takeFileStart(const char*& p, const char* end) {
    // A byte order mark is not part of the header: UTF-8's (EF BB BF) is
    // dropped, UTF-16's (FF FE or FE FF) means text this program cannot read.
    // The bytes are held until they are known to be one or not.
    while (p < end && stage_ == Stage::fileStart) {
        const auto c = static_cast<unsigned char>(*p);
        if (heldCount_ == 0) {
            if (c != 0xef && c != 0xff && c != 0xfe) {
                stage_ = Stage::header;
                return std::nullopt;
            }
        } else if ((held_[0] == 0xff && c == 0xfe) || (held_[0] == 0xfe && c == 0xff)) {
            return LineFault{0, "is UTF-16 text; save it as plain (ANSI or ASCII) text"};
        } else if (held_[0] != 0xef || c != (heldCount_ == 1 ? 0xbb : 0xbf)) {
            return takeHeldBytes();
        }
        held_[heldCount_++] = c;
        ++p;
        if (heldCount_ == 3) {
            heldCount_ = 0;
            stage_ = Stage::header;
        }
    }
    return std::nullopt;
}

std::optional<LineFault> HistoryConverter::takeHeldBytes() {
    // The held bytes were no mark: they begin the header text (none is a
    // line end or a byte that cleaning drops).
    if (stage_ != Stage::fileStart) {
        return std::nullopt;
    }
    stage_ = Stage::header;
    if (heldCount_ == 0) {
        return std::nullopt;
    }
    lineHasBytes_ = true;
    const std::string_view held(reinterpret_cast<const char*>(held_), heldCount_);
    heldCount_ = 0;
    return appendHeader(held);
}

namespace {

// Runs `grow`, which makes the header text longer, turning a failure to
// allocate into a fault of the header line.
template <class Grow>
std::optional<LineFault> growHeader(Grow&& grow) {
    try {
        grow();
    } catch (const std::bad_alloc&) {
        return LineFault{headerLine, "the header line is too long to hold in memory"};
    } catch (const std::length_error&) {
        return LineFault{headerLine, "the header line is too long to hold in memory"};
    }
    return std::nullopt;
}

}  // namespace

std::optional<LineFault> HistoryConverter::appendHeader(std::string_view raw) {
    // A line that never ends (a link to /dev/zero) is refused at once, not
    // when memory runs out.
    headerBytes_ += raw.size();
    if (headerBytes_ > maxHeaderBytes) {
        return LineFault{headerLine, "the header line is longer than 64 MiB"};
    }
    return growHeader([&] { appendCleanLine(raw, headerPrefix_); });
}

std::optional<LineFault> HistoryConverter::endFrontLine(const char*& p, const char* end) {
    const char terminator = *p++;
    // Ctrl-Z ends the file like its physical end: only bytes in front of it
    // make a last line.
    if (terminator != lineEnds::ctrlZ || lineHasBytes_) {
        ++frontLines_;
        lineHasBytes_ = false;
        if (stage_ == Stage::header) {
            if (auto fault = growHeader([this] { headerPrefix_ += ','; })) {
                return fault;
            }
            stage_ = Stage::skipped;
        } else {
            records_.emplace(date_, headerPrefix_);
        }
    }
    if (terminator == lineEnds::ctrlZ) {
        ended_ = true;
    } else if (terminator == lineEnds::cr) {
        if (p == end) {
            pendingCr_ = true;
        } else if (*p == lineEnds::lf) {
            ++p;
        }
    }
    if (records_ && pendingCr_) {
        pendingCr_ = false;
        records_->expectLf();
    }
    return std::nullopt;
}

std::optional<LineFault> HistoryConverter::feed(std::string_view bytes, Buffer& out) {
    std::size_t at = 0;
    while (at < bytes.size() && !ended()) {
        char* tail = out.reserveTail(bufferStep);
        StreamStep step = convert(bytes.data() + at, bytes.size() - at, tail, bufferStep);
        out.commitTail(step.out);
        at += step.consumed;
        if (step.fault) {
            // The line's output so far is all in the buffer, so its count
            // fits the buffer's size type, narrower on a 32-bit machine.
            out.truncate(out.size() - static_cast<std::size_t>(records_ ? records_->lineOutputBefore() : 0));
            return step.fault;
        }
    }
    return std::nullopt;
}

std::optional<LineFault> HistoryConverter::finish(Buffer& out) {
    StreamStep step = finish(out.reserveTail(bufferStep));
    out.commitTail(step.out);
    if (step.fault) {
        out.truncate(out.size() - static_cast<std::size_t>(records_ ? records_->lineOutputBefore() : 0));
    }
    return step.fault;
}

ConversionResult convertHistory(std::string_view history, DateContext date) {
    HistoryConverter converter(date);
    Buffer out;
    std::optional<LineFault> fault = converter.feed(history, out);
    if (!fault) {
        fault = converter.finish(out);
    }
    return {std::string(out.view()), std::move(fault)};
}

}  // namespace zuntconv
