// SPDX-License-Identifier: MIT
// The text steps, each against a table of inputs and the bytes they must give.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "text/bulk.hpp"
#include "text/kernels.hpp"
#include "text/text.hpp"

namespace zuntconv {
namespace {

using namespace std::string_literals;

struct Case {
    std::string input;
    std::string expected;
};

TEST(CleanLine, DropsQuotesAndBlanksOnly) {
    const std::vector<Case> cases = {
        {"", ""},
        {"\" \"\"  \"", ""},
        {"\"ABC Co\"", "ABCCo"},
        {"\"3,5\"", "3,5"},  // quotes protect nothing
        {"a\tb \t", "a\tb\t"},
        {"12/28,10,11", "12/28,10,11"},
        {"\"12/28\", 10, 11, , 10", "12/28,10,11,,10"},
        {"a\0b\xff\x80 c"s,
         "a\0b\xff\x80"
         "c"s},
        {"'single' quotes", "'single'quotes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(cleanLine(c.input), c.expected);
    }
}

struct DateCase {
    DateContext context;
    std::string record;
    std::string expected;
};

TEST(CompleteDate, InfersTheYearFromTheMonth) {
    const DateContext june94{6, 94};
    const std::vector<DateCase> cases = {
        {june94, "12/28,10,11", "12/28/93,10,11"},  // later month: previous year
        {june94, "06/01,10,11", "06/01/94,10,11"},  // equal month: this year
        {june94, "1/5,10", "1/5/94,10"},           {june94, "07/01,1", "07/01/93,1"},
        {{3, 5}, "03/15,7", "03/15/5,7"},                                              // no leading zero
        {{3, 0}, "03/15,7", "03/15/0,7"},          {{2, 0}, "03/15,7", "03/15/99,7"},  // the year before 2000
        {{12, 99}, "12/31,7", "12/31/99,7"},       {{1, 0}, "12/31,7", "12/31/99,7"},
    };
    for (const DateCase& c : cases) {
        SCOPED_TRACE(c.record + " in month " + std::to_string(c.context.currentMonth));
        const CompletedDate result = completeDate(c.record, c.context);
        EXPECT_EQ(result.fault, DateFault::none);
        EXPECT_EQ(result.text, c.expected);
    }
}

TEST(CompleteDate, ReadsTheLeadingNumberAsAValue) {
    const DateContext june94{6, 94};
    const std::vector<Case> cases = {
        {"\t12/1,x", "\t12/1/93,x"},  // tabs are passed over
        {"+12/1,x", "+12/1/93,x"},
        {"-12/1,x", "-12/1/94,x"},
        {"6.5/1,x", "6.5/1/93,x"},  // a fraction makes it later than 6
        {"6.000/1,x", "6.000/1/94,x"},
        {"6.00000000000000000000000000000000000019/5,", "6.00000000000000000000000000000000000019/5/93,"},
        {".5/1,x", ".5/1/94,x"},
        {"7./1,x", "7./1/93,x"},
        {"0000000000000000000000000012/1,x", "0000000000000000000000000012/1/93,x"},
        {"99999999999999999999999999999/1,x", "99999999999999999999999999999/1/93,x"},
        {"1e9/1,x", "1e9/1/94,x"},  // no exponent
        {"0x9/1,x", "0x9/1/94,x"},  // no hexadecimal
        {"x12/1,a", "x12/1/94,a"},  // no number: month 0
        {"\t\t-/1,a", "\t\t-/1/94,a"},
        {",12/28,7", ",12/28/94,7"},  // a record that begins with a comma has month 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(completeDate(c.input, june94).text, c.expected);
    }
}

TEST(CompleteDate, InsertsInFrontOfTheFirstCommaAfterTheFirstSlash) {
    const DateContext june94{6, 94};
    const std::vector<Case> cases = {
        {"03/15/94,7", "03/15/94/94,7"},  // a year already there gets a second one
        {"03/15,7/8,9", "03/15/94,7/8,9"}, {"a,b/c,d/e,f", "a,b/c/94,d/e,f"}, {"3/,", "3//94,"},
        {"12/28,,", "12/28/93,,"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(completeDate(c.input, june94).text, c.expected);
    }
}

TEST(CompleteDate, ReportsARecordWithoutAnInsertionPoint) {
    const std::vector<std::pair<std::string, DateFault>> cases = {
        {"", DateFault::noSlash},
        {"12-28,10", DateFault::noSlash},
        {"12/28", DateFault::noCommaAfterSlash},
        {"10,12/28", DateFault::noCommaAfterSlash},
    };
    for (const auto& [record, fault] : cases) {
        SCOPED_TRACE(record);
        EXPECT_EQ(completeDate(record, {6, 94}).fault, fault);
        EXPECT_FALSE(describe(fault).empty());
    }
}

TEST(FillEmptyFields, PutsZeroIntoEveryEmptyFieldButTheFirst) {
    const std::vector<Case> cases = {
        {"12/28/93,10,,9,,50", "12/28/93,10,0,9,0,50"},
        {"12/28/93,,,,", "12/28/93,0,0,0,0"},
        {"12/28/93,10,", "12/28/93,10,0"},
        {"12/28/93,10,11", "12/28/93,10,11"},
        {",,a", ",0,a"},  // the empty first field stays empty
        {",", ",0"},
        {",,", ",0,0"},
        {"", ""},
        {"a,,,,,,,,b", "a,0,0,0,0,0,0,0,b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(fillEmptyFields(c.input), c.expected);
    }
}

// The one-pass form the conversion uses must give exactly the three steps'
// bytes, on lines as they come from the file.
TEST(ConvertRecordInto, AgreesWithTheThreeStepsInTurn) {
    const std::vector<std::string> lines = {
        "\"12/28\", 10, 11, , 10",
        "\"12/28\" ,, 5 ,",
        "\" 1\"\"2/3\",\"4\",,\" \",",
        "12/ ,",
        "12/\" \",",
        " , , ,3/4, ,",
        ",,3/4,,",
        "\t\"07\"/01,\"a b\",,",
        "6.5/1,x",
        "a\0/\xff,,"s,
        "12/28",
        "no date here",
        "",
    };
    const std::vector<DateContext> contexts = {{6, 94}, {1, 0}, {12, 5}};
    for (const DateContext& context : contexts) {
        for (const std::string& line : lines) {
            SCOPED_TRACE(line);
            const CompletedDate dated = completeDate(cleanLine(line), context);
            std::string out(maxConvertedSize(line.size()), '\0');
            const ConvertedRecord fused = convertRecordInto(line, context, out.data());
            ASSERT_EQ(fused.fault, dated.fault);
            if (dated.fault == DateFault::none) {
                out.resize(static_cast<std::size_t>(fused.end - out.data()));
                EXPECT_EQ(out, fillEmptyFields(dated.text));
            }
        }
    }
}

// The vector kernel against the plain loop, on every length up to a few
// blocks and on bytes drawn mostly from the ones it looks for.
TEST(CleanFillKernel, MatchesThePlainLoop) {
    std::uint64_t state = 12345;
    auto next = [&state] {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<unsigned>(state >> 33U);
    };
    const std::string alphabet = ",,,,\"  a1/\t\xff";
    for (std::size_t length = 0; length <= 70; ++length) {
        for (int round = 0; round < 200; ++round) {
            std::string in(length, '\0');
            for (char& c : in) {
                c = alphabet[next() % alphabet.size()];
            }
            SCOPED_TRACE(testing::PrintToString(in));
            std::string expected(kernels::cleanFillRoom(length), '\0');
            std::string actual(kernels::cleanFillRoom(length), '\0');
            expected.resize(static_cast<std::size_t>(
                kernels::cleanFillScalar(in.data(), length, expected.data()) - expected.data()));
            actual.resize(static_cast<std::size_t>(kernels::cleanFillInto(in.data(), length, actual.data()) -
                                                   actual.data()));
            ASSERT_EQ(actual, expected);
            ASSERT_EQ(expected, fillEmptyFields(cleanLine(in)));
            if (length < 16) {
                // The short form may read past its bytes: give it other bytes there.
                const std::string padded = in + std::string(16, ',');
                std::string shortForm(32 + kernels::cleanFillRoom(length), '\0');
                shortForm.resize(static_cast<std::size_t>(
                    kernels::cleanFillShort(padded.data(), length, padded.size(), shortForm.data()) -
                    shortForm.data()));
                ASSERT_EQ(shortForm, expected);
            }
        }
    }
}

// The bulk converter, on every kernel this processor runs, against the three
// steps applied line by line.
struct BulkExpected {
    std::size_t consumed = 0;
    std::string output;
    std::uint64_t lines = 0;
    // After each line: the input and output taken up to there.
    std::vector<std::pair<std::size_t, std::size_t>> boundaries{{0, 0}};
};

BulkExpected bulkReference(std::string_view in, std::string_view header, DateContext context) {
    BulkExpected expected;
    std::size_t pos = 0;
    for (;;) {
        const std::size_t end = in.find_first_of("\r\n\x1a", pos);
        if (end == std::string_view::npos || in[end] == '\x1a' || (in[end] == '\r' && end + 1 == in.size())) {
            return expected;
        }
        const CompletedDate dated = completeDate(cleanLine(in.substr(pos, end - pos)), context);
        if (dated.fault != DateFault::none) {
            return expected;
        }
        expected.output += std::string(header) + fillEmptyFields(dated.text) + "\r\n";
        ++expected.lines;
        pos = end + 1 + (in[end] == '\r' && in[end + 1] == '\n' ? 1 : 0);
        expected.consumed = pos;
        expected.boundaries.emplace_back(pos, expected.output.size());
    }
}

struct BulkRun {
    BulkExpected got;
    bool overran = false;  // wrote past outRoom
};

// One call with exactly n readable input bytes and outRoom writable ones.
BulkRun runBulk(std::string_view in, std::size_t outRoom, std::string_view header, DateContext context) {
    const BulkContext ctx(header, context);
    const std::unique_ptr<char[]> bytes(new char[in.size() + 1]);
    std::memcpy(bytes.get(), in.data(), in.size());
    constexpr std::size_t guard = 256;
    std::string out(outRoom + guard, '\xa5');
    const BulkResult result = convertWholeLines(bytes.get(), in.size(), out.data(), outRoom, ctx);
    BulkRun run;
    run.got.consumed = result.consumed;
    run.got.lines = result.lines;
    run.got.output.assign(out.data(), result.out);
    run.overran = out.find_first_not_of('\xa5', outRoom) != std::string::npos;
    return run;
}

std::size_t ampleRoom(std::string_view in, std::string_view header) {
    return bulkRoomFor(in.size(), header.size(), 3);
}

template <class Check>
void forEveryBulkKernel(const Check& check) {
    for (const kernels::BulkKernel kernel : kernels::availableBulkKernels()) {
        SCOPED_TRACE(std::string(kernels::name(kernel)));
        kernels::forceBulkKernel(kernel);
        check();
    }
    kernels::forceBulkKernel(kernels::chosenBulkKernel());
}

TEST(ConvertWholeLines, EveryKernelRunsHere) {
    const std::vector<kernels::BulkKernel> usable = kernels::availableBulkKernels();
    ASSERT_FALSE(usable.empty());
    EXPECT_EQ(usable.back(), kernels::BulkKernel::portable);
    EXPECT_FALSE(kernels::forceBulkKernel("no such kernel"));
    EXPECT_TRUE(kernels::forceBulkKernel("portable"));
    kernels::forceBulkKernel(kernels::chosenBulkKernel());
    // The tables below run on the kernels this processor has; say which they miss.
    std::string missing;
    for (const kernels::BulkKernel kernel :
         {kernels::BulkKernel::avx2Pext, kernels::BulkKernel::avx2Shuffle, kernels::BulkKernel::ssse3}) {
        if (!kernels::forceBulkKernel(kernels::name(kernel))) {
            missing += " " + std::string(kernels::name(kernel));
        }
    }
    kernels::forceBulkKernel(kernels::chosenBulkKernel());
    if (!missing.empty()) {
        GTEST_SKIP() << "this processor cannot run the bulk kernels" << missing
                     << ": the tables test the others only";
    }
}

TEST(ConvertWholeLines, StopsBeforeTheFirstLineItCannotTake) {
    const std::string header = "\"H\"A,";
    struct BulkCase {
        std::string input;
        std::size_t consumed;  // where it must stop
    };
    const std::string two = "\"12/28\", 10, , 9,\r\n1/5,,\n";  // 23 and 7 bytes
    const std::vector<BulkCase> cases = {
        {"", 0},
        {two, two.size()},
        {two + "3/4,5", two.size()},             // no line end
        {two + "3/4,5\r", two.size()},           // its LF may follow
        {two + "3/4,5\r\r", two.size() + 6},     // a lone CR ends a line
        {two + "3/4,5\n\r\n", two.size() + 6},   // an empty line has no date
        {two + "3/4\x1a,5\r\n", two.size()},     // a Ctrl-Z
        {two + "3,4\r\n7/8,9\r\n", two.size()},  // no "/"
        {two + "3/4\r\n7/8,9\r\n", two.size()},  // no "," after the "/"
        {"\r\n1/1,1\r\n", 0},
        {"1/1,1\r\n\n", 7},
        {"1/1,1\r\r\n", 6},  // CR, then CR LF: the second line is empty
        {"1/1,1\n\r", 6},
        {"\"\" 1/1,\r" + std::string(200, ' ') + "2/2,2\x1a\n", 8},
    };
    for (const DateContext context : {DateContext{6, 94}, DateContext{1, 0}, DateContext{12, 5}}) {
        for (const BulkCase& c : cases) {
            SCOPED_TRACE(testing::PrintToString(c.input));
            const BulkExpected expected = bulkReference(c.input, header, context);
            ASSERT_EQ(expected.consumed, c.consumed);
            forEveryBulkKernel([&] {
                const BulkRun run = runBulk(c.input, ampleRoom(c.input, header), header, context);
                EXPECT_FALSE(run.overran);
                EXPECT_EQ(run.got.consumed, expected.consumed);
                EXPECT_EQ(run.got.lines, expected.lines);
                EXPECT_EQ(run.got.output, expected.output);
            });
        }
    }
}

// A "0" may take the place of the blank or quote in front of it: in whole
// blocks of such fields, next to fields that have none (",,"), and with the
// blank as the last byte of a block and its comma the first of the next.
TEST(ConvertWholeLines, FillsEmptyFieldsOfBlanksAndQuotes) {
    const std::string header = "\"H\" A,";
    const std::string spaced = "\"08/10\", , , \"\", 348, \" \", , \r\n";
    // "1/2," and a field of n bytes, then the text (built with append: GCC 12
    // warns wrongly about operator+ on these).
    auto padded = [](std::size_t n, const char* text) {
        return std::string("1/2,").append(n, 'x').append(text);
    };
    const std::string acrossBlocks = padded(58, ", ,9\r\n");
    const std::vector<std::string> cases = {
        spaced + spaced + spaced + spaced,
        spaced + "3/4,,, ,\r\n" + spaced,
        acrossBlocks + acrossBlocks,
        padded(59, ", ,9\r\n") + spaced,
        std::string("1/2,\"\"").append(61, ' ').append(",\r\n"),
    };
    for (const std::string& in : cases) {
        SCOPED_TRACE(testing::PrintToString(in));
        const BulkExpected expected = bulkReference(in, header, DateContext{6, 94});
        forEveryBulkKernel([&] {
            const BulkRun run = runBulk(in, ampleRoom(in, header), header, DateContext{6, 94});
            EXPECT_FALSE(run.overran);
            EXPECT_EQ(run.got.consumed, in.size());
            EXPECT_EQ(run.got.output, expected.output);
        });
    }
}

// Random lines over the bytes that matter, across block boundaries, with
// long and short headers, the line ends of all three kinds and a room that
// may be too small: whatever is taken must be whole lines as the steps give
// them, and nothing may be written past the room.
TEST(ConvertWholeLines, AgreesWithTheStepsOnRandomLines) {
    std::uint64_t state = 777;
    auto next = [&state] {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<unsigned>(state >> 33U);
    };
    const std::string alphabet = ",,,,,\"\"   /1234567890\tab.-+\xff";
    const std::vector<std::string> ends = {"\r\n", "\r\n", "\n", "\r"};
    // Headers of 59 to 62 bytes: a line end with a "0", CR LF and the header just fits the fixed-size texts.
    const std::vector<std::string> headers = {",",
                                              "\"Date\" ,",
                                              std::string(58, 'h') + ",",
                                              std::string(59, 'h') + ",",
                                              std::string(60, 'h') + ",",
                                              std::string(61, 'h') + ",",
                                              std::string(70, 'h') + ","};
    for (int round = 0; round < 1500; ++round) {
        const DateContext context{static_cast<int>(next() % 12 + 1), static_cast<int>(next() % 100)};
        const std::string header = headers[next() % headers.size()];
        std::string in;
        const unsigned lines = next() % 12;
        for (unsigned i = 0; i < lines; ++i) {
            const unsigned shape = next() % 4;
            std::string line =
                shape == 0 ? "" : std::to_string(next() % 14) + "/" + std::to_string(next() % 30);
            const unsigned length = shape == 3 ? next() % 300 : next() % 20;
            for (unsigned j = 0; j < length; ++j) {
                line += alphabet[next() % alphabet.size()];
            }
            if (!line.empty() && next() % 50 == 0) {
                line[next() % line.size()] = '\x1a';
            }
            in += line + ends[next() % ends.size()];
        }
        if (next() % 3 == 0) {
            in += "1/2,3";
        }
        SCOPED_TRACE(testing::PrintToString(in));
        const BulkExpected expected = bulkReference(in, header, context);
        const std::size_t room =
            next() % 2 == 0 ? ampleRoom(in, header) : next() % (ampleRoom(in, header) + 1);
        forEveryBulkKernel([&] {
            const BulkRun run = runBulk(in, room, header, context);
            ASSERT_FALSE(run.overran);
            ASSERT_LE(run.got.lines, expected.lines);
            if (room == ampleRoom(in, header)) {
                ASSERT_EQ(run.got.consumed, expected.consumed);
            }
            const auto [consumed, outputSize] = expected.boundaries[static_cast<std::size_t>(run.got.lines)];
            ASSERT_EQ(run.got.consumed, consumed);
            ASSERT_EQ(run.got.output, expected.output.substr(0, outputSize));
        });
    }
}

// The room: the output, the header written for the line after the last one
// and the store slack take every line; a byte less takes fewer.
TEST(ConvertWholeLines, TakesALineExactlyWhenItsOutputFits) {
    const std::string header = "Date,Open,";
    const DateContext context{6, 94};
    std::string in;
    for (int i = 0; i < 40; ++i) {
        in += '"';
        in += std::to_string(i % 12 + 1);
        in += "/15\", 1, , ";
        in.append(static_cast<std::size_t>(i % 7), ',');
        in += "\r\n";
    }
    const BulkExpected all = bulkReference(in, header, context);
    const std::size_t exact = all.output.size() + header.size() + bulkStoreSlack;
    forEveryBulkKernel([&] {
        const BulkRun fits = runBulk(in, exact + 0, header, context);
        EXPECT_FALSE(fits.overran);
        EXPECT_EQ(fits.got.lines, all.lines);
        const BulkRun short1 = runBulk(in, exact - 1, header, context);
        EXPECT_FALSE(short1.overran);
        EXPECT_LT(short1.got.lines, all.lines);
        for (std::size_t room = 0; room < 200; ++room) {
            EXPECT_FALSE(runBulk(in, room, header, context).overran);
        }
    });
}

}  // namespace
}  // namespace zuntconv
