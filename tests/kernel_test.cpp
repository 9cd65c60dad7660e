// SPDX-License-Identifier: MIT
// The record stream on every kernel this processor runs, against the three
// text steps applied line by line: wherever the input and the output room
// are cut, with faults, Ctrl-Z and headers longer than the room.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text/kernels/cpu.hpp"
#include "text/kernels/kernel.hpp"
#include "text/kernels/testing.hpp"
#include "text/rule/rule.hpp"
#include "text/stream/record_stream.hpp"

namespace zuntconv {
namespace {

using namespace std::string_literals;

struct Converted {
    std::string output;
    std::optional<LineFault> fault;
};

// The records as the three steps give them, one line at a time.
Converted byTheSteps(std::string_view in, std::string_view header, DateContext context) {
    Converted expected;
    std::size_t pos = 0;
    for (std::uint64_t line = 1; pos < in.size(); ++line) {
        std::size_t end = in.find_first_of("\r\n\x1a", pos);
        const bool last = end == std::string_view::npos || in[end] == '\x1a';
        if (end == std::string_view::npos) {
            end = in.size();
        }
        if (last && end == pos) {
            break;  // nothing in front of the end
        }
        const CompletedDate dated = completeDate(cleanLine(in.substr(pos, end - pos)), context);
        if (dated.fault != DateFault::none) {
            expected.fault = LineFault{line, std::string(describe(dated.fault))};
            break;
        }
        expected.output.append(header).append(fillEmptyFields(dated.text)).append("\r\n");
        if (last) {
            break;
        }
        pos = end + 1 + (in[end] == '\r' && end + 1 < in.size() && in[end + 1] == '\n' ? 1 : 0);
    }
    return expected;
}

// The records through a RecordStream: the input cut at `cuts`, each call
// given `room` bytes, of which none past the room may be touched.
Converted streamed(std::string_view in, const std::string& header, DateContext context,
                   const std::vector<std::size_t>& cuts, std::size_t room) {
    RecordStream stream(context, header);
    Converted got;
    constexpr std::size_t guard = 128;
    std::string block(room + guard, '\xa5');
    auto take = [&](const StreamStep& step) {
        got.output.append(block.data(), step.out);
        EXPECT_EQ(block.find_first_not_of('\xa5', room), std::string::npos) << "wrote past the room";
        std::fill(block.begin(), block.end(), '\xa5');
        if (step.fault) {
            got.output.resize(got.output.size() - static_cast<std::size_t>(stream.lineOutputBefore()));
            got.fault = step.fault;
        }
        return !step.fault;
    };
    std::size_t from = 0;
    for (std::size_t cut = 0; cut <= cuts.size() && !stream.ended(); ++cut) {
        const std::size_t to = cut < cuts.size() ? cuts[cut] : in.size();
        while (from < to && !stream.ended()) {
            const StreamStep step = stream.convert(in.data() + from, to - from, block.data(), room);
            from += step.consumed;
            if (!take(step)) {
                return got;
            }
        }
    }
    take(stream.finish(block.data()));
    return got;
}

void expectSame(const Converted& got, const Converted& expected) {
    ASSERT_EQ(got.fault.has_value(), expected.fault.has_value()) << got.output;
    if (expected.fault) {
        EXPECT_EQ(got.fault->line, expected.fault->line);
        EXPECT_EQ(got.fault->message, expected.fault->message);
    }
    EXPECT_EQ(got.output, expected.output);
}

template <class Check>
void forEveryKernel(const Check& check) {
    for (const kernels::Kernel kernel : kernels::availableKernels()) {
        SCOPED_TRACE(std::string(kernels::name(kernel)));
        kernels::forceKernel(kernel);
        check();
    }
    kernels::forceKernel(kernels::chosenKernel());
}

constexpr std::size_t ampleRoom = std::size_t{1} << 20;

TEST(RecordKernels, EveryKernelRunsHere) {
    const std::vector<kernels::Kernel> usable = kernels::availableKernels();
    ASSERT_FALSE(usable.empty());
    EXPECT_EQ(kernels::name(usable.back()), "portable");
    EXPECT_FALSE(kernels::forceKernel("no such kernel"));
    EXPECT_TRUE(kernels::forceKernel("portable"));
    kernels::forceKernel(kernels::chosenKernel());
    // The tables below run on the kernels this processor has; say which of
    // its architecture's they miss. Every arm64 processor runs neon, and it
    // is chosen; on armhf it is chosen where the processor has NEON.
#if defined(ZUNTCONV_NEON_KERNEL)
#if defined(__aarch64__)
    EXPECT_EQ(kernels::name(kernels::chosenKernel()), "neon");
#endif
    if (cpu::has(cpu::neon)) {
        EXPECT_EQ(kernels::name(kernels::chosenKernel()), "neon");
    }
    const std::initializer_list<std::string_view> own = {"neon"};
#else
    const std::initializer_list<std::string_view> own = {"avx512", "avx2-pext", "avx2-shuffle", "ssse3"};
#endif
    std::string missing;
    for (const std::string_view kernel : own) {
        if (!kernels::forceKernel(kernel)) {
            missing.append(" ").append(kernel);
        }
    }
    kernels::forceKernel(kernels::chosenKernel());
    if (!missing.empty()) {
        GTEST_SKIP() << "this processor cannot run the kernels" << missing
                     << ": the tables test the others only";
    }
}

// Line ends of every kind, Ctrl-Z, lines that cannot be completed, and
// fields of blanks and quotes whose "0" takes their place, within and across
// blocks, in one call and cut at every byte.
TEST(RecordKernels, AgreeWithTheStepsWhereverTheInputIsCut) {
    const std::string header = "\"H\" A,";
    const std::string two = "\"12/28\", 10, , 9,\r\n1/5,,\n";
    const std::string spaced = "\"08/10\", , , \"\", 348, \" \", , \r\n";
    // "1/2," and a field of n bytes, then the text (built with append: GCC 12
    // warns wrongly about operator+ on these).
    auto padded = [](std::size_t n, const char* text) {
        return std::string("1/2,").append(n, 'x').append(text);
    };
    // Short records with nothing to drop and no "0", over many blocks, with
    // now and then a lone CR or LF: the line ends fall at every place of a
    // block, CR LF pairs across two among them.
    std::string plain;
    for (int i = 0; i < 120; ++i) {
        plain += std::to_string(i % 12 + 1) + "/" + std::to_string(i % 28 + 1) + "," + std::to_string(i * 7);
        plain += i % 17 == 0 ? "\n" : i % 19 == 0 ? "\r" : "\r\n";
    }
    // Every month of the run's table of months, as "m/" and "0m/": the
    // months on either side of each context's current one among them.
    std::string months;
    for (int m = 0; m < 100; ++m) {
        const std::string month = std::to_string(m);
        months.append(month).append("/1,").append(month).append("\r\n");
        if (m < 10) {
            months.append("0").append(month).append("/2,\r\n");
        }
    }
    // Records with empty fields and nothing to drop: blocks that keep every
    // byte and get "0"s, beside a block with blanks and a CR LF pair.
    std::string filled = "1/2,";
    for (int i = 0; i < 30; ++i) {
        filled += "34,,5,";
    }
    filled += "\n";
    const std::vector<std::string> cases = {
        "",
        months,
        filled + spaced + filled + "6/7,,\r" + filled,
        two,
        plain,
        two + "3/4,5",
        two + "3/4,5\r",
        two + "3/4,5\r\r",
        two + "3/4,5\n\r\n",
        two + "3/4\x1a,5\r\n",
        two + "3,4\r\n7/8,9\r\n",
        two + "3/4\r\n7/8,9\r\n",
        "\r\n1/1,1\r\n",
        "1/1,1\r\r\n",
        "1/1,1\n\r",
        "1/1,1\r\n\x1a",
        "1/1,1\r\n \x1a",
        // A Ctrl-Z just after a CR, a comma and a first "/", where a kernel
        // that flags it as those bytes' classes too must stop all the same.
        "1/1,1\r\x1a\n2/2,2\r\n",
        "1/1,\x1a,\r\n",
        "1/\x1a"
        "1,1\r\n",
        "1/1,1\r\n ",
        "\x1a"
        "1/1,1\r\n",
        "\"\" 1/1,\r" + std::string(200, ' ') + "2/2,2\x1a\n",
        "\t+7.5/1, \" \",,\" ,\"\" ,\r\n-3/2,1\r\n\t\t12.0/3,,\r\n07.01/4 ,\"\",\r\n",
        // Months that are one or two bytes and a "/" but not digits: those
        // just above "9" pass a test of the low four bits alone, and a first
        // byte of 0xca to 0xcf carries into the second in a test of digits
        // plus six.
        ":/1,1\r\n1:/2,2\r\n?/3,3\r\n?1/4,4\r\n0/5,5\r\n13/6,6\r\n00/7,7\r\n/8,8\r\n\xcc"
        "5/9,9\r\n",
        spaced + spaced + spaced + spaced,
        spaced + "3/4,,, ,\r\n" + spaced,
        padded(58, ", ,9\r\n") + padded(58, ", ,9\r\n"),
        padded(59, ", ,9\r\n") + spaced,
        std::string("1/2,\"\"").append(61, ' ').append(",\r\n"),
        std::string(" 1").append(200, ' ').append("1/2,3\r\n"),
    };
    for (const DateContext context :
         {DateContext{6, 94}, DateContext{1, 0}, DateContext{12, 5}, DateContext{3, 10}}) {
        for (const std::string& in : cases) {
            SCOPED_TRACE(testing::PrintToString(in));
            const Converted expected = byTheSteps(in, header, context);
            forEveryKernel([&] {
                expectSame(streamed(in, header, context, {}, ampleRoom), expected);
                for (std::size_t cut = 0; cut < in.size(); ++cut) {
                    SCOPED_TRACE("cut at " + std::to_string(cut));
                    expectSame(streamed(in, header, context, {cut}, ampleRoom), expected);
                }
            });
        }
    }
}

// Random lines over the bytes that matter, with headers short and long (one
// longer than the room), the line ends of all three kinds, random cuts and a
// room from the least a call may get: the same bytes and faults as the steps
// give, and nothing written past the room.
TEST(RecordKernels, AgreeWithTheStepsOnRandomLinesCutsAndRooms) {
    std::uint64_t state = 777;
    auto next = [&state] {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<unsigned>(state >> 33U);
    };
    const std::string alphabet = ",,,,,\"\"   /1234567890\tab.-+\xff";
    // One round in three has no blank or quote and few commas: most of its
    // blocks have nothing to drop and no "0" to put in.
    const std::string plain = ",/1234567890\tab.-+\xff";
    const std::vector<std::string> ends = {"\r\n", "\r\n", "\n", "\r"};
    // Headers of 59 to 62 bytes: a line end with a "0", CR LF and the header
    // just fits the fixed-size texts; one of 300 does not fit the least room.
    const std::vector<std::string> headers = {",",
                                              "\"Date\" ,",
                                              std::string(58, 'h') + ",",
                                              std::string(59, 'h') + ",",
                                              std::string(60, 'h') + ",",
                                              std::string(61, 'h') + ",",
                                              std::string(70, 'h') + ",",
                                              std::string(300, 'h') + ","};
    for (int round = 0; round < 1500; ++round) {
        const DateContext context{static_cast<int>(next() % 12 + 1), static_cast<int>(next() % 100)};
        const std::string header = headers[next() % headers.size()];
        const std::string& letters = round % 3 == 0 ? plain : alphabet;
        std::string in;
        const unsigned lines = next() % 12;
        for (unsigned i = 0; i < lines; ++i) {
            const unsigned shape = next() % 6;
            std::string line =
                shape == 0 ? "" : std::to_string(next() % 14) + "/" + std::to_string(next() % 30);
            const unsigned length = shape == 3 ? next() % 300 : next() % 20;
            for (unsigned j = 0; j < length; ++j) {
                line += letters[next() % letters.size()];
            }
            if (!line.empty() && next() % 50 == 0) {
                line[next() % line.size()] = '\x1a';
            }
            in += line + ends[next() % ends.size()];
        }
        if (next() % 3 == 0) {
            in += "1/2,3";
        }
        std::vector<std::size_t> cuts;
        for (std::size_t at = next() % 80; at < in.size(); at += 1 + next() % 200) {
            cuts.push_back(at);
        }
        const std::size_t room = next() % 2 == 0 ? ampleRoom : RecordStream::minimumRoom + next() % 600;
        SCOPED_TRACE(testing::PrintToString(in) + " room " + std::to_string(room));
        const Converted expected = byTheSteps(in, header, context);
        forEveryKernel([&] { expectSame(streamed(in, header, context, cuts, room), expected); });
        if (HasFatalFailure() || HasNonfatalFailure()) {
            return;
        }
    }
}

// A header so long that 64 line ends' worth of it passes what a 32-bit size
// counts: the room check must not wrap, and the header goes out in pieces.
TEST(RecordKernels, AHeaderOfOver64MiBGoesOutInPiecesOnEveryWordSize) {
    constexpr std::size_t mib = std::size_t{1} << 20;
    const std::string header = std::string(64 * mib + 8, 'h').append(",");
    const std::string in = "1/2,3\r\n4/5,,6 \r\n";
    const Converted expected = byTheSteps(in, header, DateContext{6, 94});
    forEveryKernel([&] {
        const Converted got = streamed(in, header, DateContext{6, 94}, {3}, mib);
        EXPECT_FALSE(got.fault.has_value());
        // Compared whole, not printed: the output is 128 MiB.
        EXPECT_TRUE(got.output == expected.output)
            << got.output.size() << " bytes, not " << expected.output.size();
    });
}

}  // namespace
}  // namespace zuntconv
