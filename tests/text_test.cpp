// SPDX-License-Identifier: MIT
// The text steps, each against a table of inputs and the bytes they must give.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text/rule/rule.hpp"

namespace zuntconv {
namespace {

using namespace std::string_literals;

// Serves the tables whose rows need only a record in and its bytes out; where the date changes
// from row to row, DateCase is used instead.
struct Case {
    std::string input;
    std::string expected;
};

// Of the blanks only the space goes: tabs, single quotes, commas, NUL and bytes above 0x7f must
// come through unchanged.
TEST(CleanLine, DropsQuotesAndBlanksOnly) {
    // The row with a NUL needs its s suffix, since a plain literal would end the string at the
    // NUL. Its expected text is split before "c" because that letter would otherwise be read as
    // another digit of the \x80 escape.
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
    // Month first, then the year within its century: {2, 0} is February of a year ending in 00.
    // Against it "03/15" is a later month, so the year steps back from 0 to 99.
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
        // The record alone does not identify a row: "03/15,7" and "12/31,7" come up under several
        // contexts.
        SCOPED_TRACE(c.record + " in month " + std::to_string(c.context.currentMonth));
        const CompletedDate result = completeDate(c.record, c.context);
        EXPECT_EQ(result.fault, DateFault::none);
        EXPECT_EQ(result.text, c.expected);
    }
}

// With June as the current month, a row expects 93 exactly when the number read is greater than 6.
// "1e9" stops at the e and counts as 1, and "0x9" counts as 0, so both give 94. The value 6.00…019
// would round to 6 in a double, and the 29-digit month overflows a 64-bit integer, so neither type
// can replace the comparison unnoticed.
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

// Commas before the slash do not count: in "a,b/c,d/e,f" the slash after b is found first, then
// the comma after c, and "/94" goes between them. Later slashes are left alone.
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
        // The date passed here plays no part in the expected fault, which depends on the record's
        // slash and commas alone.
        EXPECT_EQ(completeDate(record, {6, 94}).fault, fault);
        EXPECT_FALSE(describe(fault).empty());
    }
}

// A trailing comma opens one more empty field, so "10," ends as "10,0". The row with eight commas
// in a run needs seven zeros, which a single pass replacing non-overlapping ",," pairs would not
// give.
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

}  // namespace
}  // namespace zuntconv
