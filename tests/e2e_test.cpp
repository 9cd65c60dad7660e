// SPDX-License-Identifier: MIT
// The built program, run in a directory of its own under a frozen fake date,
// judged by the bytes it leaves, its exit status and what it says.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>

#include "support.hpp"
#include "text/stream/history.hpp"

namespace {

using namespace zuntconv::e2e;

// If the date is not faked (faketime missing, or a binary it cannot reach),
// every date-dependent result below is meaningless: say so first.
TEST(EndToEnd, CanaryTheDateIsFaked) {
    Directory dir;
    // January is not later than the fake month of June, so the record takes the fake year itself
    // and must read 94. A run that saw a present-day clock would write another year.
    writeFile(dir / "ZUNTHIST.PRN", "H\r\nS\r\n01/01,1\r\n");
    const Outcome outcome = dir.run();
    // A failed run stops the test here with the program's own error text, so that the hint about
    // faketime below is given only for a wrong date.
    ASSERT_EQ(outcome.status, 0) << outcome.error;
    ASSERT_EQ(readFile(dir / "ZUNTMETA.PRN"), "H,01/01/94,1\r\n")
        << "the program did not see the fake date of June 1994: is faketime installed and is "
           "the program dynamically linked?";
}

// The old output is written twice over and the comparison covers the whole file, so an old byte
// left before or after the new text fails the test.
TEST(EndToEnd, ConvertsTheWorkedExampleSilently) {
    Directory dir;
    writeFile(dir / "ZUNTHIST.PRN", workedHistory);
    writeFile(dir / "ZUNTMETA.PRN", previousOutput + previousOutput);
    const Outcome outcome = dir.run();
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.error, "");
    EXPECT_EQ(readFile(dir / "ZUNTMETA.PRN"), workedOutput);  // replaced, not appended to
    // The exact listing also shows that no working file stays behind after a successful run.
    EXPECT_EQ(dir.listing(), (std::set<std::string>{"ZUNTHIST.PRN", "ZUNTMETA.PRN"}));
}

TEST(EndToEnd, ArgumentsChangeNothing) {
    Directory dir;
    writeFile(dir / "ZUNTHIST.PRN", workedHistory);
    // The date and time zone are spelled out only because the arguments come after them in the
    // parameter list. A program that obeyed these arguments would print something or create
    // other.txt, and the checks on the error text and the listing would catch either.
    const Outcome outcome = dir.run(Directory::juneNinetyFour, "UTC0", "--help -o other.txt");
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.error, "");
    EXPECT_EQ(readFile(dir / "ZUNTMETA.PRN"), workedOutput);
    EXPECT_EQ(dir.listing(), (std::set<std::string>{"ZUNTHIST.PRN", "ZUNTMETA.PRN"}));
}

// A history with no lines, or with just the header and the skipped line, is a success with zero
// records. Exactly one line is a failure instead, as FailuresKeepThePreviousOutput checks.
TEST(EndToEnd, ShortHistoriesLeaveAnEmptyOutput) {
    for (const std::string history : {"", "\x1a", "header\r\nsecond\r\n", "header\nsecond"}) {
        SCOPED_TRACE(testing::PrintToString(history));
        Directory dir;
        writeFile(dir / "ZUNTHIST.PRN", history);
        writeFile(dir / "ZUNTMETA.PRN", previousOutput);
        const Outcome outcome = dir.run();
        EXPECT_EQ(outcome.status, 0) << outcome.error;
        // An empty output must be a file that exists with no bytes in it. Removing the previous
        // output and creating none would not do.
        ASSERT_TRUE(fs::exists(dir / "ZUNTMETA.PRN"));
        EXPECT_EQ(readFile(dir / "ZUNTMETA.PRN"), "");
    }
}

TEST(EndToEnd, ReadsEveryLineEndAndStopsAtCtrlZ) {
    const std::string expected = "H,1/1/94,a\r\nH,12/2/93,b\r\n";
    // Under June 1994, month 1 keeps the year 94 and month 12, being later, takes 93. In the last
    // history the text after Ctrl-Z has no date, so reading on would turn the success into a
    // fault.
    for (const std::string history :
         {"H\nS\n1/1,a\n12/2,b\n", "H\rS\r1/1,a\r12/2,b\r", "H\r\nS\r\n1/1,a\r\n12/2,b",
          "H\r\nS\r\n1/1,a\r\n12/2,b\r\n\x1a\r\nnot a record\r\n"}) {
        SCOPED_TRACE(testing::PrintToString(history));
        Directory dir;
        writeFile(dir / "ZUNTHIST.PRN", history);
        const Outcome outcome = dir.run();
        EXPECT_EQ(outcome.status, 0) << outcome.error;
        EXPECT_EQ(readFile(dir / "ZUNTMETA.PRN"), expected);
    }
}

TEST(EndToEnd, UsesTheLocalDateNotTheUtcOne) {
    // 1994-06-30 20:00 UTC is already 1 July in a zone nine hours east.
    const long long lateJuneUtc = 773006400;
    // In a POSIX TZ string the offset is what is added to local time to reach UTC, so "XST-9" lies
    // nine hours east and "UTC0" is UTC itself.
    struct Zone {
        std::string tz;
        std::string expected;
    };
    // The same instant gives two answers for 07/01. In UTC it is still June, so July is a later
    // month and takes 93; in the eastern zone it is 05:00 on 1 July, so July is the current month
    // and takes 94.
    for (const Zone& zone : {Zone{"UTC0", "H,07/01/93,1\r\n"}, Zone{"XST-9", "H,07/01/94,1\r\n"}}) {
        SCOPED_TRACE(zone.tz);
        Directory dir;
        writeFile(dir / "ZUNTHIST.PRN", "H\r\nS\r\n07/01,1\r\n");
        EXPECT_EQ(dir.run(lateJuneUtc, zone.tz).status, 0);
        EXPECT_EQ(readFile(dir / "ZUNTMETA.PRN"), zone.expected);
    }
}

// Past the last second a 32-bit time_t holds (2038-01-19 03:14:07 UTC), on
// every build: a record of a later month still takes the previous year.
TEST(EndToEnd, DatesPast2038TakeTheirYear) {
    struct Clock {
        long long epochSeconds;
        std::string expected;
    };
    // The first clock is 2^31, one second past the limit. Wrapped to a signed 32-bit value it
    // would fall in December 1901, and both records would get 01 instead of 38 and 37. The second
    // clock is in June 2040, well clear of the limit, so 01/19 takes 40 and 12/31 takes 39.
    for (const Clock& clock : {Clock{2147483648, "H,01/19/38,1\r\nH,12/31/37,2\r\n"},
                               Clock{2223374400, "H,01/19/40,1\r\nH,12/31/39,2\r\n"}}) {
        SCOPED_TRACE(clock.epochSeconds);
        Directory dir;
        writeFile(dir / "ZUNTHIST.PRN", "H\r\nS\r\n01/19,1\r\n12/31,2\r\n");
        const Outcome outcome = dir.run(clock.epochSeconds);
        EXPECT_EQ(outcome.status, 0) << outcome.error;
        EXPECT_EQ(readFile(dir / "ZUNTMETA.PRN"), clock.expected);
    }
}

// A clock outside the calendar the output can show is a failure before the
// output is touched, not a year like "-92".
TEST(EndToEnd, LocalDateOutsideTheYearsOneToNineThousandIsAFailure) {
    struct ClockCase {
        long long epochSeconds;
        std::string message;
    };
    // libfaketime reads a negative FAKETIME 57 years late: -65e9 s is in the
    // year -90, and it gives -33. The 32-bit builds' fake_time64.cpp reads
    // it as it is.
    const std::string negativeYear = ZUNTCONV_FAKE_TIME64 ? "-90" : "-33";
    // The first clock is the first second of the year 10000 in UTC, one past the last accepted
    // value, which is tried after the loop. The second is far below the year 1.
    const std::vector<ClockCase> cases = {
        {253402300800,
         "zuntconv: cannot read the local date: the clock says the year 10000, outside 1 to 9999\n"},
        {-65000000000, "zuntconv: cannot read the local date: the clock says the year " + negativeYear +
                           ", outside 1 to 9999\n"},
    };
    for (const ClockCase& c : cases) {
        SCOPED_TRACE(c.epochSeconds);
        Directory dir;
        writeFile(dir / "ZUNTHIST.PRN", workedHistory);
        writeFile(dir / "ZUNTMETA.PRN", previousOutput);
        const Outcome outcome = dir.run(c.epochSeconds);
        EXPECT_EQ(outcome.status, 1);
        // The whole text is compared, since this failure concerns the clock and names no file.
        EXPECT_EQ(outcome.error, c.message);
        EXPECT_EQ(readFile(dir / "ZUNTMETA.PRN"), previousOutput);
        EXPECT_EQ(dir.listing(), (std::set<std::string>{"ZUNTHIST.PRN", "ZUNTMETA.PRN"}));
    }
    Directory dir;
    writeFile(dir / "ZUNTHIST.PRN", "H\r\nS\r\n1/1,a\r\n");
    // One second less than the first failing case is still December 9999. January is not later
    // than December, so the record takes 9999, written with its last two digits as 99.
    EXPECT_EQ(dir.run(253402300799).status, 0) << "the last second of 9999 is in range";
    EXPECT_EQ(readFile(dir / "ZUNTMETA.PRN"), "H,1/1/99,a\r\n");
}

// Both names differ in case from the ones the program uses. The output must be replaced under the
// spelling it already has; a second file named ZUNTMETA.PRN would show up in the listing.
TEST(EndToEnd, MatchesFileNamesIgnoringCase) {
    Directory dir;
    writeFile(dir / "zunthist.prn", workedHistory);
    writeFile(dir / "ZuntMeta.Prn", previousOutput);
    const Outcome outcome = dir.run();
    EXPECT_EQ(outcome.status, 0) << outcome.error;
    EXPECT_EQ(readFile(dir / "ZuntMeta.Prn"), workedOutput);
    EXPECT_EQ(dir.listing(), (std::set<std::string>{"zunthist.prn", "ZuntMeta.Prn"}));
}

TEST(EndToEnd, KeepsTheOutputsPermissionsAndItsSymbolicLink) {
    Directory dir;
    writeFile(dir / "ZUNTHIST.PRN", workedHistory);
    fs::create_directory(dir / "real");
    writeFile(dir / "real/out.prn", previousOutput);
    // Mode 0640 is not what a new file gets under the common umask of 022, which is 0644, so a
    // replacement that did not carry the old mode over would be noticed.
    fs::permissions(dir / "real/out.prn",
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // The link's relative target is resolved from the directory that holds the link. The new bytes
    // must land in real/out.prn, with the link itself left in place.
    fs::create_symlink("real/out.prn", dir / "ZUNTMETA.PRN");
    const Outcome outcome = dir.run();
    EXPECT_EQ(outcome.status, 0) << outcome.error;
    EXPECT_TRUE(fs::is_symlink(dir / "ZUNTMETA.PRN"));
    EXPECT_EQ(readFile(dir / "real/out.prn"), workedOutput);
    EXPECT_EQ(fs::status(dir / "real/out.prn").permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(fs::directory_iterator(dir / "real")->path().filename(), "out.prn");
}

TEST(EndToEnd, NewOutputTakesTheUmask) {
    Directory dir;
    writeFile(dir / "ZUNTHIST.PRN", workedHistory);
    // A umask belongs to the whole process and is inherited by the program it starts. It is put
    // back straight after the run, before any check, so that later tests do not create files under
    // 027. The expected mode is 0666 without the bits of 027, which is 0640.
    const mode_t previous = ::umask(027);
    const Outcome outcome = dir.run();
    ::umask(previous);
    EXPECT_EQ(outcome.status, 0) << outcome.error;
    EXPECT_EQ(fs::status(dir / "ZUNTMETA.PRN").permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

// Every failure: exit 1, a message naming the file, and the previous output
// exactly as it was with nothing else left in the directory.
TEST(EndToEnd, FailuresKeepThePreviousOutput) {
    struct FailureCase {
        std::string name;
        std::string history;  // empty: no history file at all
        std::string message;
    };
    const std::vector<FailureCase> cases = {
        {"no history file", "", "zuntconv: ZUNTHIST.PRN: No such file or directory\n"},
        {"only one line", "header only\r\n", "zuntconv: ZUNTHIST.PRN: holds only one line"},
        {"record without a date", "H\r\nS\r\n1/1,a\r\n2/2,b\r\nno date,1\r\n3/3,c\r\n",
         "zuntconv: ZUNTHIST.PRN:5: record has no date"},
        {"empty line after the records", "H\r\nS\r\n1/1,a\r\n\r\n", "zuntconv: ZUNTHIST.PRN:4: "},
        {"date is the only field", "H\r\nS\r\n12/28\r\n", "zuntconv: ZUNTHIST.PRN:3: "},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        Directory dir;
        // An empty history file would be a success, so the case for a missing history must create
        // no file at all.
        if (!c.history.empty()) {
            writeFile(dir / "ZUNTHIST.PRN", c.history);
        }
        writeFile(dir / "ZUNTMETA.PRN", previousOutput);
        // Taken before the run because the directory's contents differ between cases: the first
        // one has no history file.
        const std::set<std::string> before = dir.listing();
        const Outcome outcome = dir.run();
        EXPECT_EQ(outcome.status, 1);
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. It lets a case give just the beginning of its message.
        EXPECT_EQ(outcome.error.rfind(c.message, 0), 0U) << outcome.error;
        EXPECT_EQ(readFile(dir / "ZUNTMETA.PRN"), previousOutput);
        EXPECT_EQ(dir.listing(), before);
    }
}

// A failed run must not leave even an empty output behind, since that would look like the result
// of a history without records.
TEST(EndToEnd, FailureWithoutAPreviousOutputCreatesNone) {
    Directory dir;
    writeFile(dir / "ZUNTHIST.PRN", "H\r\nS\r\nno date\r\n");
    EXPECT_EQ(dir.run().status, 1);
    EXPECT_EQ(dir.listing(), std::set<std::string>{"ZUNTHIST.PRN"});
}

TEST(EndToEnd, RefusesOutputsThatAreNotPlainFiles) {
    {
        SCOPED_TRACE("several case variants of the history");
        Directory dir;
        writeFile(dir / "zunthist.prn", workedHistory);
        writeFile(dir / "Zunthist.prn", workedHistory);
        // Directory order is not fixed, but the message must list the names in byte order, where
        // "Z" comes before "z".
        const Outcome outcome = dir.run();
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.error,
                  "zuntconv: ZUNTHIST.PRN: several files match this name ignoring case: "
                  "Zunthist.prn, zunthist.prn\n");
        EXPECT_FALSE(fs::exists(dir / "ZUNTMETA.PRN"));
    }
    {
        SCOPED_TRACE("output is a directory");
        Directory dir;
        writeFile(dir / "ZUNTHIST.PRN", workedHistory);
        fs::create_directory(dir / "ZUNTMETA.PRN");
        const Outcome outcome = dir.run();
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.error, "zuntconv: ZUNTMETA.PRN: Is a directory\n");
        EXPECT_TRUE(fs::is_directory(dir / "ZUNTMETA.PRN"));
    }
    {
        SCOPED_TRACE("output links to the history");
        Directory dir;
        writeFile(dir / "ZUNTHIST.PRN", workedHistory);
        // Replacing the output through this link would overwrite the input, so the history must
        // come through unchanged.
        fs::create_symlink("ZUNTHIST.PRN", dir / "ZUNTMETA.PRN");
        const Outcome outcome = dir.run();
        EXPECT_EQ(outcome.status, 1);
        EXPECT_NE(outcome.error.find("refusing to replace it"), std::string::npos) << outcome.error;
        EXPECT_EQ(readFile(dir / "ZUNTHIST.PRN"), workedHistory);
    }
}

// Large histories are converted in chunks on several threads: the bytes and
// the line numbers must come out as from one pass over the whole file.
std::string largeHistory(std::size_t records) {
    std::string history = "\"Big Co\"\r\ntitles\r\n";
    // The line end changes every seven records, from CR LF to LF to CR and round again, so chunks
    // meet each kind and the changes between them.
    const char* const ends[] = {"\r\n", "\n", "\r"};
    for (std::size_t i = 0; i < records; ++i) {
        // Days stop at 28, so each month and day pair exists. Record 8, for example, is "9/9", 8,
        // a blank field, "x y" and four commas, ended by LF: one comma is fixed and 8 % 5 adds
        // three.
        history.append("\"").append(std::to_string(i % 12 + 1)).append("/");
        history.append(std::to_string(i % 28 + 1)).append("\", ").append(std::to_string(i));
        history.append(", , \"x y\",").append(i % 5, ',').append(ends[(i / 7) % 3]);
    }
    return history;
}

TEST(EndToEnd, LargeHistoryComesOutAsFromOnePass) {
    Directory dir;
    const std::string history = largeHistory(120000) + "\x1a" + "not read\r\n";
    writeFile(dir / "ZUNTHIST.PRN", history);
    const Outcome outcome = dir.run();
    EXPECT_EQ(outcome.status, 0) << outcome.error;
    // The expected bytes come from the in-memory conversion, given the month and year of the fake
    // clock. It has to agree with the date that dir.run() uses by default.
    const zuntconv::ConversionResult expected = zuntconv::convertHistory(history, {6, 94});
    ASSERT_FALSE(expected.fault.has_value());
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing both outputs, which run to
    // megabytes.
    EXPECT_TRUE(readFile(dir / "ZUNTMETA.PRN") == expected.output);
}

TEST(EndToEnd, LargeHistoryReportsTheFirstBadLineByItsNumber) {
    Directory dir;
    // The two opening lines and 90000 records make 90002 lines, which puts the first bad line at
    // 90003.
    std::string history = largeHistory(90000);
    history += "no date\r\n";  // line 90003
    history += largeHistory(30000).substr(20);
    // With several threads this later fault may be met before the earlier one. The run must still
    // report the earlier line, and only that one, as the exact comparison of the error text
    // demands.
    history += "no date either\r\n";
    writeFile(dir / "ZUNTHIST.PRN", history);
    writeFile(dir / "ZUNTMETA.PRN", previousOutput);
    const Outcome outcome = dir.run();
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.error, "zuntconv: ZUNTHIST.PRN:90003: record has no date: no \"/\" in the line\n");
    EXPECT_EQ(readFile(dir / "ZUNTMETA.PRN"), previousOutput);
    EXPECT_EQ(dir.listing(), (std::set<std::string>{"ZUNTHIST.PRN", "ZUNTMETA.PRN"}));
}

}  // namespace
