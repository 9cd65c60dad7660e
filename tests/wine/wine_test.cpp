// SPDX-License-Identifier: MIT
// zuntconv.exe, cross-built for Windows, run under wine: the same bytes, exit
// status and failure behaviour as the native program.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "wine_support.hpp"

namespace {

using namespace zuntconv::e2e;

TEST(Wine, ConvertsWithTodaysYear) {
    const std::vector<std::string> histories = {
        workedHistory,
        "H\r\nS\r\n01/01,1\r\n12/31,2\r\n06/15, , ,\r\n",
        "H\nS\n1/1,a\n12/2,b\n",
        "H\rS\r1/1,a\r12/2,b\r",
        "H\r\nS\r\n1/1,a\r\n12/2,b",
        "H\r\nS\r\n1/1,a\r\n12/2,b\r\n\x1a\r\nnot a record\r\n",
    };
    for (const std::string& history : histories) {
        SCOPED_TRACE(testing::PrintToString(history));
        Directory dir;
        writeFile(dir / "ZUNTHIST.PRN", history);
        writeFile(dir / "ZUNTMETA.PRN", previousOutput + previousOutput);
        const Outcome outcome = runExe(dir, "--help");  // arguments change nothing
        EXPECT_EQ(outcome.status, 0) << outcome.error;
        EXPECT_EQ(outcome.error, "");
        expectConverted(dir, history, "ZUNTMETA.PRN");
        EXPECT_EQ(dir.listing(), (std::set<std::string>{"ZUNTHIST.PRN", "ZUNTMETA.PRN"}));
    }
}

TEST(Wine, ShortHistoriesLeaveAnEmptyOutput) {
    for (const std::string history : {"", "\x1a", "header\r\nsecond\r\n"}) {
        SCOPED_TRACE(testing::PrintToString(history));
        Directory dir;
        writeFile(dir / "ZUNTHIST.PRN", history);
        writeFile(dir / "ZUNTMETA.PRN", previousOutput);
        EXPECT_EQ(runExe(dir).status, 0);
        EXPECT_EQ(readFile(dir / "ZUNTMETA.PRN"), "");
    }
}

TEST(Wine, MatchesFileNamesIgnoringCase) {
    Directory dir;
    writeFile(dir / "zunthist.prn", workedHistory);
    writeFile(dir / "ZuntMeta.Prn", previousOutput);
    const Outcome outcome = runExe(dir);
    EXPECT_EQ(outcome.status, 0) << outcome.error;
    expectConverted(dir, workedHistory, "ZuntMeta.Prn");
    EXPECT_EQ(dir.listing(), (std::set<std::string>{"zunthist.prn", "ZuntMeta.Prn"}));
}

TEST(Wine, LargeHistoryComesOutAsFromOnePass) {
    Directory dir;
    std::string history = "\"Big Co\"\r\ntitles\r\n";
    for (int i = 0; i < 60000; ++i) {
        history.append("\"").append(std::to_string(i % 12 + 1)).append("/3\", ").append(std::to_string(i));
        history.append(", , \"x y\",,\r\n");
    }
    writeFile(dir / "ZUNTHIST.PRN", history);
    EXPECT_EQ(runExe(dir).status, 0);
    expectConverted(dir, history, "ZUNTMETA.PRN");
}

TEST(Wine, FailuresKeepThePreviousOutput) {
    struct FailureCase {
        std::string name;
        std::string history;  // empty: no history file
        std::string message;
        bool historyIsDirectory = false;
        bool outputIsDirectory = false;
    };
    const std::vector<FailureCase> cases = {
        {"no history file", "", "zuntconv: ZUNTHIST.PRN: "},
        {"only one line", "header only\r\n", "zuntconv: ZUNTHIST.PRN: holds only one line"},
        {"record without a date", "H\r\nS\r\n1/1,a\r\nno date,1\r\n3/3,c\r\n",
         "zuntconv: ZUNTHIST.PRN:4: record has no date"},
        {"history is a directory", "", "zuntconv: ZUNTHIST.PRN: Is a directory\n", true},
        {"output is a directory", workedHistory,
         "zuntconv: ZUNTMETA.PRN: is a folder; refusing to replace it\n", false, true},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        Directory dir;
        if (c.historyIsDirectory) {
            fs::create_directory(dir / "ZUNTHIST.PRN");
        } else if (!c.history.empty()) {
            writeFile(dir / "ZUNTHIST.PRN", c.history);
        }
        if (c.outputIsDirectory) {
            fs::create_directory(dir / "ZUNTMETA.PRN");
        } else {
            writeFile(dir / "ZUNTMETA.PRN", previousOutput);
        }
        const std::set<std::string> before = dir.listing();
        const Outcome outcome = runExe(dir);
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.error.rfind(c.message, 0), 0U) << outcome.error;
        if (!c.outputIsDirectory) {
            EXPECT_EQ(readFile(dir / "ZUNTMETA.PRN"), previousOutput);
        }
        EXPECT_EQ(dir.listing(), before);
    }
}

}  // namespace
