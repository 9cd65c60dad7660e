// SPDX-License-Identifier: MIT
// The conversion of a whole history held in memory: lines, line ends, the
// header and skipped line, and faults with their line numbers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "stream/pipeline.hpp"
#include "text/rule/month_reader.hpp"
#include "text/stream/history.hpp"

namespace zuntconv {
namespace {

using namespace std::string_literals;

constexpr DateContext june94{6, 94};

// The ways the run lays out its threads: in turn on one, threads that each
// read, convert and write chunks of their own, and workers between a reader
// and a writer. Threads from the first chunk on.
struct Layout {
    ThreadLayout layout;
    unsigned threads;
    const char* name;
};
constexpr Layout layouts[] = {{ThreadLayout::inTurn, 0, "in turn"},
                              {ThreadLayout::ownChunks, 3, "own chunks"},
                              {ThreadLayout::workers, 3, "workers"}};

PipelineSettings settingsFor(const Layout& layout, std::size_t readSize, std::size_t outputRoom = 0) {
    PipelineSettings settings;
    settings.layout = layout.layout;
    settings.threads = layout.threads;
    settings.readSize = readSize;
    settings.sequentialBytes = 0;
    settings.outputRoom = outputRoom;
    return settings;
}

struct HistoryCase {
    std::string name;
    std::string history;
    std::string expected;
};

void expectConversions(const std::vector<HistoryCase>& cases) {
    for (const HistoryCase& c : cases) {
        SCOPED_TRACE(c.name);
        const ConversionResult result = convertHistory(c.history, june94);
        EXPECT_FALSE(result.fault.has_value());
        EXPECT_EQ(result.output, c.expected);
    }
}

TEST(ConvertHistory, WritesHeaderCommaRecordAndCrLfPerRecord) {
    const std::vector<HistoryCase> cases = {
        {"worked example", "\"ABC Co\"\r\nanything\r\n\"12/28\", 10, 11, , 10\r\n",
         "ABCCo,12/28/93,10,11,0,10\r\n"},
        {"empty", "", ""},
        {"two lines", "H\r\n1/1,2\r\n", ""},
        {"two lines without a line end", "H\r\n1/1,2", ""},
        {"empty header", "\r\nskip\r\n1/1,2\r\n", ",1/1/94,2\r\n"},
        {"skipped line never cleaned or written", "H\r\n\"12/28\", 1\r\n3/4,5\r\n", "H,3/4/94,5\r\n"},
        {"records keep their order", "H\r\nS\r\n3/1,a\r\n1/1,b\r\n12/1,c\r\n",
         "H,3/1/94,a\r\nH,1/1/94,b\r\nH,12/1/93,c\r\n"},
        {"bytes pass through", "H\xe9\r\nS\r\n1/1,\0\x7f\xff\r\n"s, "H\xe9,1/1/94,\0\x7f\xff\r\n"s},
    };
    expectConversions(cases);
}

TEST(ConvertHistory, AcceptsEveryLineEndAndStopsAtCtrlZ) {
    const std::string expected = "H,1/1/94,a\r\nH,2/2/94,b\r\n";
    const std::vector<HistoryCase> cases = {
        {"LF", "H\nS\n1/1,a\n2/2,b\n", expected},
        {"CR", "H\rS\r1/1,a\r2/2,b\r", expected},
        {"mixed", "H\r\nS\n1/1,a\r2/2,b\r\n", expected},
        {"no final line end", "H\r\nS\r\n1/1,a\r\n2/2,b", expected},
        {"Ctrl-Z after the last line end", "H\r\nS\r\n1/1,a\r\n2/2,b\r\n\x1a", expected},
        {"Ctrl-Z ends the last line", "H\r\nS\r\n1/1,a\r\n2/2,b\x1a", expected},
        {"nothing after Ctrl-Z is read", "H\r\nS\r\n1/1,a\r\n2/2,b\x1a\r\n\r\nno date\r\n", expected},
        {"CR CR is two line ends", "H\r\r1/1,a\r\n2/2,b\r\n", expected},
        {"Ctrl-Z first is an empty file", "\x1aH\r\nS\r\n1/1,a\r\n", ""},
    };
    expectConversions(cases);
}

TEST(ConvertHistory, ReportsTheFirstFaultAndKeepsWhatCameBefore) {
    struct FaultCase {
        std::string name;
        std::string history;
        std::uint64_t line;
        std::string outputBefore;
    };
    const std::vector<FaultCase> cases = {
        {"one line", "H", 0, ""},
        {"one line with its line end", "H\r\n", 0, ""},
        {"one line then Ctrl-Z", "H\r\n\x1aS\r\n", 0, ""},
        {"empty line after the records", "H\r\nS\r\n1/1,a\r\n\r\n", 4, "H,1/1/94,a\r\n"},
        {"record without a date", "H\r\nS\r\n1/1,a\r\nno date\r\n2/2,b\r\n", 4, "H,1/1/94,a\r\n"},
        {"date is the only field", "H\nS\n12/28\n", 3, ""},
        {"line numbers count CR line ends", "H\rS\r1/1,a\r\r", 4, "H,1/1/94,a\r\n"},
    };
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        const ConversionResult result = convertHistory(c.history, june94);
        ASSERT_TRUE(result.fault.has_value());
        EXPECT_EQ(result.fault->line, c.line);
        EXPECT_FALSE(result.fault->message.empty());
        EXPECT_EQ(result.output, c.outputBefore);
    }
}

// The run reads in chunks: a line, or a CR LF pair, cut by a chunk's end must
// convert exactly as when read whole.
TEST(HistoryConverter, GivesTheSameBytesWhereverTheChunksAreCut) {
    const std::string history =
        "\"ABC Co\"\r\nskip\r\n\"12/28\", 10, , 11\r\n1/5,,\r3/3,x\n4/4,y\r\n5/5,z\x1atrailing";
    const ConversionResult whole = convertHistory(history, june94);
    ASSERT_FALSE(whole.fault.has_value());
    for (std::size_t cut = 0; cut <= history.size(); ++cut) {
        for (std::size_t second = cut; second <= history.size(); second += 7) {
            SCOPED_TRACE("cut at " + std::to_string(cut) + " and " + std::to_string(second));
            HistoryConverter converter(june94);
            Buffer out;
            const std::string_view bytes(history);
            EXPECT_FALSE(converter.feed(bytes.substr(0, cut), out).has_value());
            EXPECT_FALSE(converter.feed(bytes.substr(cut, second - cut), out).has_value());
            EXPECT_FALSE(converter.feed(bytes.substr(second), out).has_value());
            EXPECT_FALSE(converter.finish(out).has_value());
            EXPECT_EQ(out.view(), whole.output);
        }
    }
}

// Reads `history` from its start in pieces of the size asked; from byte
// `failAt` on, every read fails with `fault`. A read after the one that
// brought the first Ctrl-Z fails too: nothing past it is to be read.
class MemorySource final : public ByteSource {
public:
    explicit MemorySource(const std::string& history, std::size_t failAt = std::string::npos,
                          Failure fault = {})
        : history_(history), ctrlZ_(history.find('\x1a')), failAt_(failAt), fault_(std::move(fault)) {}

    std::optional<Failure> read(char* data, std::size_t size, std::size_t& got) override {
        if (at_ > ctrlZ_) {
            return Failure{"H.PRN", 0, "read after the Ctrl-Z"};
        }
        if (at_ >= failAt_) {
            return fault_;
        }
        got = std::min({size, history_.size() - at_, failAt_ - at_});
        std::memcpy(data, history_.data() + at_, got);
        at_ += got;
        return std::nullopt;
    }

private:
    const std::string& history_;
    std::size_t ctrlZ_;
    std::size_t at_ = 0;
    std::size_t failAt_;
    Failure fault_;
};

// Hands every write to `onWrite`.
class CallingSink final : public ByteSink {
public:
    explicit CallingSink(std::function<std::optional<Failure>(std::string_view)> onWrite)
        : onWrite_(std::move(onWrite)) {}
    std::optional<Failure> write(std::string_view bytes) override { return onWrite_(bytes); }

private:
    std::function<std::optional<Failure>(std::string_view)> onWrite_;
};

// The chunk path of the run: reads of any size, each thread layout from the
// first chunk on; output and faults as from one pass, and nothing read past
// the read that brings a Ctrl-Z (followed by line ends in the same read, in
// the part of a line a read cuts off, or as a read's last byte).
TEST(ConvertStream, GivesTheOnePassResultForAnyReadSizeAndThreads) {
    const std::vector<std::string> histories = {
        "\"ABC Co\"\r\nskip\r\n\"12/28\", 10, , 11\r\n1/5,,\r3/3,x\n4/4,y\r\n5/5,z\x1atrailing",
        "H\r\nS\r\n1/1,a\r\n2/2,b\x1a\r\n\r\nno date\r\n3/3,c\r\n",
        "H\r\nS\r\n1/1,a\r\n2/2,b\r\n\x1a\r\nno date\r\n",
        "H\r\nS\r\n1/1,a\r\n2/2,b\r\n3/3,c\x1a",
        "H\r\n\x1aS\r\n1/1,a\r\n",
        "H\x1a\r\nS\r\n1/1,a\r\n",
        "\x1aH\r\nS\r\n",
        "\xef\xbb\xbf\x1aH\r\n",
        "\xef\xbb\x1a\r\n",
        "H\r\nS\r\n1/1,a\r\n\r\n2/2,b\r\n",  // an empty line: a fault at line 4
        "H\rS\r\r",                          // a fault at line 3
        "H\n\nA/1,\r\r\n\n",
        "H\r\n",
        "",
        "H\r\nS\r\n1/1,a\r\n2/2,b",
        "H\r\nS\r\n1/1,a\r\n2/2,b\r",
    };
    for (const std::string& history : histories) {
        const ConversionResult expected = convertHistory(history, june94);
        for (std::size_t readSize : {1UL, 2UL, 3UL, 5UL, 7UL, 64UL}) {
            for (const Layout& layout : layouts) {
                SCOPED_TRACE(testing::PrintToString(history) + " read " + std::to_string(readSize) + " " +
                             layout.name);
                MemorySource source(history);
                std::string output;
                CallingSink sink([&](std::string_view bytes) {
                    output.append(bytes);
                    return std::optional<Failure>();
                });
                const std::optional<Failure> failure =
                    convertStream(source, sink, june94, "H.PRN", settingsFor(layout, readSize));
                ASSERT_EQ(failure.has_value(), expected.fault.has_value());
                if (failure) {
                    EXPECT_EQ(failure->line, expected.fault->line);
                    EXPECT_EQ(failure->message, expected.fault->message);
                    EXPECT_EQ(failure->file, "H.PRN");
                } else {
                    EXPECT_EQ(output, expected.output);
                }
            }
        }
    }
}

// Converts `history` through HistoryConverter::convert in pieces: the input
// cut where `cuts` says and each call given `room` bytes of output, as the
// run's chunks would. The faulty line's output is taken back as in the
// buffer form.
ConversionResult convertInPieces(const std::string& history, const std::vector<std::size_t>& cuts,
                                 std::size_t room) {
    HistoryConverter converter(june94);
    std::string output;
    std::vector<char> block(room);
    std::size_t from = 0;
    for (std::size_t cutIndex = 0; cutIndex <= cuts.size() && !converter.ended(); ++cutIndex) {
        const std::size_t to = cutIndex < cuts.size() ? cuts[cutIndex] : history.size();
        while (from < to && !converter.ended()) {
            const StreamStep step = converter.convert(history.data() + from, to - from, block.data(), room);
            output.append(block.data(), step.out);
            from += step.consumed;
            if (step.fault) {
                output.resize(output.size() -
                              static_cast<std::size_t>(
                                  converter.inRecords() ? converter.records().lineOutputBefore() : 0));
                return {output, step.fault};
            }
        }
    }
    const StreamStep step = converter.finish(block.data());
    output.append(block.data(), step.out);
    if (step.fault) {
        output.resize(output.size() - static_cast<std::size_t>(converter.inRecords()
                                                                   ? converter.records().lineOutputBefore()
                                                                   : 0));
    }
    return {output, step.fault};
}

void expectSameResult(const ConversionResult& got, const ConversionResult& expected) {
    ASSERT_EQ(got.fault.has_value(), expected.fault.has_value());
    if (expected.fault) {
        EXPECT_EQ(got.fault->line, expected.fault->line);
        EXPECT_EQ(got.fault->message, expected.fault->message);
    }
    EXPECT_EQ(got.output, expected.output);
}

// Histories whose lines cross every kind of piece boundary: inside the
// header, at quotes and blanks around commas, inside the month, at the "/"
// and the year's ",", and in a CR LF pair.
const std::vector<std::string> streamedHistories = {
    "\"ABC Co\"\r\nskip\r\n\"12/28\", 10, , 11\r\n1/5,,\r3/3,x\n4/4,y\r\n5/5,z\x1atrailing",
    "H\r\nS\r\n\t+7.5/1, \" \",,\" ,\"\" ,\r\n-3/2,1\r\n\t\t12.0/3,,\r\n07.01/4 ,\"\",\r\n",
    "H\r\nS\r\n,,1/2,,3,,\r\n\"\"\" 9/9\" \" ,\" \" ,\r\n1/1,a\r\nno date\r\n",
    "H\nS\n1/1\n",
    "H\rS\r\r",
    "H\r\nS\r\n1/1,a\r\n2/2,b\r",
    "H\r\nS\r\n1/1,a\r\n2/2,b , ",
};

TEST(HistoryConverter, ConvertsInPiecesAsFromWholeLinesWhereverTheInputAndOutputAreCut) {
    for (const std::string& history : streamedHistories) {
        const ConversionResult whole = convertHistory(history, june94);
        for (std::size_t cut = 0; cut <= history.size(); ++cut) {
            SCOPED_TRACE(testing::PrintToString(history) + " cut at " + std::to_string(cut));
            expectSameResult(convertInPieces(history, {cut}, RecordStream::minimumRoom), whole);
        }
        std::vector<std::size_t> everyByte(history.size());
        for (std::size_t i = 0; i < history.size(); ++i) {
            everyByte[i] = i + 1;
        }
        SCOPED_TRACE(testing::PrintToString(history) + " byte by byte");
        expectSameResult(convertInPieces(history, everyByte, RecordStream::minimumRoom), whole);
    }
}

// Random histories from the bytes the conversion looks at, with lines from
// empty to longer than the output room, against the same history converted
// in one call with room for every line whole.
TEST(HistoryConverter, RandomHistoriesGiveTheSameBytesInPiecesAsWhole) {
    std::mt19937 random(12345);
    const std::string alphabet = "///,,,,,   \"\"\"\t+-.0123456789xy\r\n\r\n";
    for (int round = 0; round < 400; ++round) {
        std::string history = round % 3 == 0 ? "\"A B\", 1\r\nskip\r\n" : "\xef\xbb\xbfH\nS\n";
        const std::size_t lines = random() % 8;
        for (std::size_t line = 0; line < lines; ++line) {
            const std::size_t length = random() % 4 == 0 ? random() % 2000 : random() % 12;
            history += std::to_string(random() % 14) + "/1";
            for (std::size_t i = 0; i < length; ++i) {
                history += alphabet[random() % alphabet.size()];
            }
            history += random() % 2 == 0 ? ",1\r\n" : ",\n";
        }
        std::vector<std::size_t> cuts;
        for (std::size_t at = random() % 50; at < history.size(); at += 1 + random() % 300) {
            cuts.push_back(at);
        }
        const std::size_t room = RecordStream::minimumRoom + random() % 2000;
        const ConversionResult whole = convertInPieces(history, {}, 1U << 22U);
        SCOPED_TRACE(testing::PrintToString(history) + " room " + std::to_string(room));
        expectSameResult(convertInPieces(history, cuts, room), whole);
    }
}

TEST(HistoryConverter, DropsAUtf8ByteOrderMarkAndRefusesUtf16) {
    const std::vector<HistoryCase> cases = {
        {"UTF-8 mark", "\xef\xbb\xbf\"H\"\r\nS\r\n1/1,a\r\n", "H,1/1/94,a\r\n"},
        {"UTF-8 mark before an empty header", "\xef\xbb\xbf\r\nS\r\n1/1,a\r\n", ",1/1/94,a\r\n"},
        {"UTF-8 mark only", "\xef\xbb\xbf", ""},
        {"a mark further on is text",
         "H\xef\xbb\xbf\r\nS\r\n\xef\xbb\xbf"
         "1/1,a\r\n",
         "H\xef\xbb\xbf,\xef\xbb\xbf"
         "1/1/94,a\r\n"},
        {"two marks: the second is text", "\xef\xbb\xbf\xef\xbb\xbfH\r\nS\r\n1/1,a\r\n",
         "\xef\xbb\xbfH,1/1/94,a\r\n"},
        {"a start of a mark is text", "\xef\xbbH\r\nS\r\n1/1,a\r\n", "\xef\xbbH,1/1/94,a\r\n"},
        {"a lone EF is text", "\xef\r\nS\r\n1/1,a\r\n", "\xef,1/1/94,a\r\n"},
        {"FF alone is text", "\xff\r\nS\r\n1/1,a\r\n", "\xff,1/1/94,a\r\n"},
        {"FE FE is text", "\xfe\xfe\r\nS\r\n1/1,a\r\n", "\xfe\xfe,1/1/94,a\r\n"},
        {"UTF-16's marks after the start are text", "H\xff\xfe\r\nS\r\n1/1,a\r\n", "H\xff\xfe,1/1/94,a\r\n"},
    };
    expectConversions(cases);
    for (const std::string& history : {"\xff\xfeH\0\r\0\n\0"s, "\xfe\xff\0H\0\r\0\n"s, "\xff\xfe"s}) {
        SCOPED_TRACE(testing::PrintToString(history));
        const ConversionResult result = convertHistory(history, june94);
        ASSERT_TRUE(result.fault.has_value());
        EXPECT_EQ(result.fault->line, 0U);
        EXPECT_EQ(result.fault->message, "is UTF-16 text; save it as plain (ANSI or ASCII) text");
        EXPECT_EQ(result.output, "");
    }
    // The one-line rule still counts the header when only a mark precedes it.
    const ConversionResult oneLine = convertHistory("\xef\xbb\xbfH\r\n", june94);
    ASSERT_TRUE(oneLine.fault.has_value());
    EXPECT_EQ(oneLine.fault->line, 0U);
}

// Runs convertStream over `history` in memory, every write kept apart.
struct StreamRun {
    std::optional<Failure> failure;
    std::string output;
    std::size_t largestWrite = 0;
};
StreamRun streamHistory(const std::string& history, const PipelineSettings& settings) {
    StreamRun run;
    MemorySource source(history);
    CallingSink sink([&](std::string_view bytes) {
        run.output.append(bytes);
        run.largestWrite = std::max(run.largestWrite, bytes.size());
        return std::optional<Failure>();
    });
    run.failure = convertStream(source, sink, june94, "H.PRN", settings);
    return run;
}

// Lines far longer than a chunk, a header far longer than a chunk's output
// room, and many records per chunk: the chunk path, on this thread and on
// threads, writes no chunk larger than its room and gives the one-pass bytes
// and fault lines.
TEST(ConvertStream, BoundsEachChunksOutputAndStreamsLinesLongerThanAChunk) {
    const std::string longHeader(10000, 'h');
    const std::string longRecord = "\"12/1\"" + std::string(30000, ',') + " x\"" + std::string(20000, ' ');
    std::string manyShort;
    for (int i = 0; i < 3000; ++i) {
        manyShort += std::to_string(i % 12 + 1) + "/1,,\r\n";
    }
    const std::vector<std::pair<std::string, std::string>> histories = {
        {"long header, many records", longHeader + "\r\nS\r\n" + manyShort},
        {"long records", "H\r\nS\r\n" + longRecord + "\r\n1/1,a\r\n" + longRecord + "\r" + longRecord},
        {"long skipped line", "H\r\n" + longRecord + "\r\n" + manyShort},
        {"fault after long lines", "H\r\nS\r\n" + longRecord + "\n" + manyShort + longRecord + "\n" +
                                       std::string(50000, '1') + "\r\n1/1,a\r\n"},
        {"long line without a date", "H\r\nS\r\n" + manyShort + std::string(70000, ',') + "\r\n"},
    };
    for (const auto& [name, history] : histories) {
        const ConversionResult expected = convertHistory(history, june94);
        for (const Layout& layout : layouts) {
            for (std::size_t readSize : {1000UL, 4096UL, 65536UL}) {
                SCOPED_TRACE(name + " " + layout.name + " read " + std::to_string(readSize));
                const StreamRun run = streamHistory(history, settingsFor(layout, readSize, 4096));
                EXPECT_LE(run.largestWrite, 4096U);
                ASSERT_EQ(run.failure.has_value(), expected.fault.has_value());
                if (expected.fault) {
                    EXPECT_EQ(run.failure->line, expected.fault->line);
                    EXPECT_EQ(run.failure->message, expected.fault->message);
                } else {
                    EXPECT_EQ(run.output, expected.output);
                }
            }
        }
    }
}

// A read or write that fails part way, on this thread and on several: the
// failure is what the run returns, nothing is written after a failed write,
// and what was written before a failed read is the start of the full output.
TEST(ConvertStream, StopsAtAFailedReadOrWriteWithTheChunksBeforeItWritten) {
    std::string history = "H\r\nS\r\n";
    for (int i = 0; i < 2000; ++i) {
        history += std::to_string(i % 12 + 1) + "/1, \"x\" ,\r\n";
    }
    const std::string expected = convertHistory(history, june94).output;
    const Failure readFault{"H.PRN", 0, "cannot read it: Input/output error"};
    const Failure writeFault{"ZUNTMETA.PRN", 0, "cannot write: No space left on device"};
    for (const Layout& layout : layouts) {
        for (const std::size_t failAt : {std::size_t{0}, std::size_t{5000}, history.size() - 10}) {
            SCOPED_TRACE(std::string(layout.name) + ", read fails at " + std::to_string(failAt));
            MemorySource source(history, failAt, readFault);
            std::string output;
            CallingSink sink([&](std::string_view bytes) {
                output.append(bytes);
                return std::optional<Failure>();
            });
            const std::optional<Failure> failure =
                convertStream(source, sink, june94, "H.PRN", settingsFor(layout, 100));
            ASSERT_TRUE(failure.has_value());
            EXPECT_EQ(failure->message, readFault.message);
            EXPECT_EQ(expected.substr(0, output.size()), output);
            EXPECT_GT(output.size() + 2000, failAt);
        }
        for (const int failingWrite : {1, 7, 40}) {
            SCOPED_TRACE(std::string(layout.name) + ", write " + std::to_string(failingWrite) + " fails");
            MemorySource source(history);
            int writes = 0;
            CallingSink sink([&](std::string_view) {
                ++writes;
                return writes == failingWrite ? std::optional<Failure>(writeFault) : std::optional<Failure>();
            });
            const std::optional<Failure> failure =
                convertStream(source, sink, june94, "H.PRN", settingsFor(layout, 100, 4096));
            ASSERT_TRUE(failure.has_value());
            EXPECT_EQ(failure->message, writeFault.message);
            EXPECT_EQ(writes, failingWrite);
        }
    }
}

// The month read a piece at a time gives isLaterMonth's answer on the
// cleaned date, wherever the pieces are cut.
TEST(MonthReader, AgreesWithTheWholeDateReaderWhereverItIsCut) {
    const std::vector<std::string> dates = {
        "1/2",       "12/3",     "13/1",  "6/1",     "7/1",   "06/1",   "0007/1",    "\t\t7/1",
        " \"7\" /1", "+7/1",     "-7/1",  "-0/1",    "6.0/1", "6.01/1", "6.00000/1", ".5/1",
        "7./1",      "+/1",      "/1",    "\t-/1",   "a/1",   "6a/1",   "1e3/1",     "99999999999999999999/1",
        "6.5.5/1",   "\t \t7/1", "- 7/1", "7 /1, x", ",7/1",  "\"\"/1"};
    for (const std::string& date : dates) {
        const std::string cleaned = cleanLine(date);
        for (int month = 1; month <= 12; ++month) {
            const bool expected = isLaterMonth(cleaned, month);
            for (std::size_t cut = 0; cut <= date.size(); ++cut) {
                SCOPED_TRACE(date + " month " + std::to_string(month) + " cut " + std::to_string(cut));
                MonthReader reader;
                reader.feed(date.data(), cut);
                reader.feed(date.data() + cut, date.size() - cut);
                EXPECT_EQ(reader.isLater(month), expected);
            }
        }
    }
}

}  // namespace
}  // namespace zuntconv
