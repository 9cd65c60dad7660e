// SPDX-License-Identifier: MIT
// A whole history's bytes under a given date, converted in one pass and
// through the chunk path with reads of a size the input picks, against the
// literal model. Input: a byte for the month, one for the year (its top bit
// also picks threads with chunks of their own over a worker), one for the
// read size and threads, then the history. The chunk path's output room is
// four times the read size but at least the converter's minimum, so that
// records and headers keep running out of room.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "model.hpp"
#include "stream/pipeline.hpp"
#include "text/stream/history.hpp"

namespace {

void check(bool same, const char* what) {
    if (!same) {
        std::fprintf(stderr, "mismatch: %s\n", what);
        std::abort();
    }
}

// The model knows nothing of byte order marks: UTF-16's is refused (a fault
// of the file as a whole), UTF-8's is not part of the history's text.
model::Result expectedFor(const std::string& history, zuntconv::DateContext context) {
    const auto at = [&](std::size_t i) {
        return i < history.size() ? static_cast<unsigned char>(history[i]) : 0U;
    };
    if ((at(0) == 0xff && at(1) == 0xfe) || (at(0) == 0xfe && at(1) == 0xff)) {
        return {"", true, 0};
    }
    if (at(0) == 0xef && at(1) == 0xbb && at(2) == 0xbf) {
        return model::convert(std::string_view(history).substr(3), context);
    }
    return model::convert(history, context);
}

// The history in memory, read in the pieces asked for, and the output kept.
class MemorySource final : public zuntconv::ByteSource {
public:
    explicit MemorySource(const std::string& history) : history_(history) {}
    std::optional<zuntconv::Failure> read(char* into, std::size_t room, std::size_t& got) override {
        got = std::min(room, history_.size() - at_);
        std::memcpy(into, history_.data() + at_, got);
        at_ += got;
        return std::nullopt;
    }

private:
    const std::string& history_;
    std::size_t at_ = 0;
};

struct MemorySink final : zuntconv::ByteSink {
    std::string output;
    std::optional<zuntconv::Failure> write(std::string_view bytes) override {
        output.append(bytes);
        return std::nullopt;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) {
        return 0;
    }
    const zuntconv::DateContext context{data[0] % 12 + 1, data[1] % 100};
    const std::size_t readSize = (data[2] & 0x3fU) + 1;
    const bool ownChunks = (data[1] & 0x80U) != 0;
    const bool threaded = (data[2] & 0x40U) != 0;
    const zuntconv::ThreadLayout layout = !threaded   ? zuntconv::ThreadLayout::inTurn
                                          : ownChunks ? zuntconv::ThreadLayout::ownChunks
                                                      : zuntconv::ThreadLayout::workers;
    const unsigned threads = !threaded ? 0 : ownChunks ? 2 : 1;
    const std::string history(reinterpret_cast<const char*>(data + 3), size - 3);

    const model::Result expected = expectedFor(history, context);
    const zuntconv::ConversionResult whole = zuntconv::convertHistory(history, context);
    check(whole.fault.has_value() == expected.failed, "fault or not");
    if (expected.failed) {
        check(whole.fault->line == expected.line, "fault line");
    } else {
        check(whole.output == expected.output, "output");
    }

    MemorySource source(history);
    MemorySink sink;
    const std::optional<zuntconv::Failure> failure = zuntconv::convertStream(
        source, sink, context, "H", {layout, threads, readSize, data[2] & 0x80U ? 0U : 64U, 0});
    const std::string& output = sink.output;
    check(failure.has_value() == expected.failed, "chunk path: fault or not");
    if (failure) {
        check(failure->line == expected.line, "chunk path: fault line");
    } else {
        check(output == expected.output, "chunk path: output");
    }
    return 0;
}
