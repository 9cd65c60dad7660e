// SPDX-License-Identifier: MIT
// The conversion of a whole history held in memory: lines, line ends, the
// header and skipped line, and faults with their line numbers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "conversion.hpp"
#include "pipeline.hpp"

namespace zuntconv {
namespace {

using namespace std::string_literals;

constexpr DateContext june94{6, 94};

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

// The run reads in blocks: a line, or a CR LF pair, cut by a block's end must
// convert exactly as when read whole.
TEST(HistoryConverter, GivesTheSameBytesWhereverTheBlocksAreCut) {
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

// The block path of the run: reads of any size, lines handed to worker
// threads from the first block on; output and faults as from one pass.
TEST(ConvertStream, GivesTheOnePassResultForAnyReadSizeAndThreads) {
    const std::vector<std::string> histories = {
        "\"ABC Co\"\r\nskip\r\n\"12/28\", 10, , 11\r\n1/5,,\r3/3,x\n4/4,y\r\n5/5,z\x1atrailing",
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
        for (std::size_t readSize : {1UL, 2UL, 3UL, 5UL, 64UL}) {
            for (unsigned threads : {0U, 2U}) {
                SCOPED_TRACE(testing::PrintToString(history) + " read " + std::to_string(readSize) +
                             " threads " + std::to_string(threads));
                std::size_t at = 0;
                const ReadBytes read = [&](char* data, std::size_t size, std::size_t& got) {
                    got = std::min(size, history.size() - at);
                    std::memcpy(data, history.data() + at, got);
                    at += got;
                    return std::optional<Failure>();
                };
                std::string output;
                const WriteBytes write = [&](std::string_view bytes) {
                    output.append(bytes);
                    return std::optional<Failure>();
                };
                const std::optional<Failure> failure =
                    convertStream(read, write, june94, "H.PRN", {threads, readSize, 0});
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

}  // namespace
}  // namespace zuntconv
