// SPDX-License-Identifier: MIT
// The batch files of the Windows guide (windows/README.txt), run as written
// by wine's cmd: a folder entered, a folder that cannot be entered, a
// failed conversion; the folders and programs they name are replaced by
// the tests' own, and "next-program" by a batch file that says where it ran.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "wine_support.hpp"

namespace {

using namespace zuntconv::e2e;

// The lines of the guide's indented block that begins with `first` and
// ends with `last`, without their indentation.
std::vector<std::string> guideBlock(const std::string& first, const std::string& last) {
    std::istringstream guide(readFile(fs::path(ZUNTCONV_SOURCE_DIR) / "windows" / "README.txt"));
    std::vector<std::string> block;
    for (std::string line; std::getline(guide, line);) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (block.empty() && line != "  " + first) {
            continue;
        }
        block.push_back(line.substr(2));
        if (line == "  " + last) {
            return block;
        }
    }
    ADD_FAILURE() << "windows/README.txt has no block from \"" << first << "\" to \"" << last << "\"";
    return {};
}

std::string windowsPath(const fs::path& path) {
    std::string name = "Z:" + path.string();
    std::replace(name.begin(), name.end(), '/', '\\');
    return name;
}

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

struct Job {
    std::string name;
    std::vector<std::string> lines;
    std::string folder;  // as the guide names it
    bool endsInHistory;  // false: it goes back to where it started (popd)
};

std::vector<Job> jobs() {
    std::vector<std::string> share = guideBlock("set before=%CD%", "if %result% neq 0 exit /b 1");
    share.insert(share.begin(), "@echo off");
    share.emplace_back("next-program ZUNTMETA.PRN");  // here only to show that the end is reached
    return {
        {"batch file", guideBlock("@echo off", "next-program ZUNTMETA.PRN"), "D:\\data\\history", true},
        {"network share by pushd", share, "\\\\server\\share\\history", false},
    };
}

enum class Folder { Converts, Missing, BadRecord };

TEST(WineBatch, GuideExamplesStopWhereTheyMust) {
    const std::vector<Folder> folders = {Folder::Converts, Folder::Missing, Folder::BadRecord};
    for (const Job& job : jobs()) {
        for (const Folder folder : folders) {
            SCOPED_TRACE(job.name + ", case " + std::to_string(static_cast<int>(folder)));
            Directory start;  // where the batch starts: a history it must not convert
            Directory history;
            Directory tools;
            writeFile(start / "ZUNTHIST.PRN", workedHistory);
            const fs::path historyFolder = folder == Folder::Missing ? history / "missing" : history.work();
            writeFile(history / "ZUNTHIST.PRN",
                      folder == Folder::BadRecord ? "H\r\nS\r\n1/1,a\r\nno date\r\n" : workedHistory);
            writeFile(history / "ZUNTMETA.PRN", previousOutput);
            const fs::path ran = tools.work() / "ran";
            writeFile(tools / "next-program.bat", "@cd >" + windowsPath(ran) + "\r\n");

            std::string batch;
            for (const std::string& line : job.lines) {
                batch += line + "\r\n";
                if (line == "@echo off") {
                    batch += "set PATH=" + windowsPath(tools.work()) + ";%PATH%\r\n";
                }
            }
            replaceAll(batch, job.folder, windowsPath(historyFolder));
            replaceAll(batch, "C:\\Programs\\zuntconv\\zuntconv.exe", windowsPath(ZUNTCONV_BINARY));
            writeFile(tools / "job.bat", batch);

            const fs::path shown = tools.work() / "shown";
            const Outcome outcome =
                start.runCommand("WINEDEBUG=-all " + quoted(ZUNTCONV_WINE) + " cmd /c " +
                                 quoted(windowsPath(tools / "job.bat")) + " >" + quoted(shown.string()));
            EXPECT_EQ(start.listing(), std::set<std::string>{"ZUNTHIST.PRN"}) << "converted where it started";
            if (folder == Folder::Converts) {
                EXPECT_EQ(outcome.status, 0) << outcome.error;
                expectConverted(history, workedHistory, "ZUNTMETA.PRN");
                ASSERT_TRUE(fs::exists(ran)) << "next-program did not run";
                EXPECT_EQ(withoutCr(readFile(ran)),
                          windowsPath((job.endsInHistory ? history : start).work()) + "\n");
                continue;
            }
            EXPECT_EQ(outcome.status, 1);
            EXPECT_FALSE(fs::exists(ran)) << "next-program ran after a failure";
            EXPECT_EQ(readFile(history / "ZUNTMETA.PRN"), previousOutput);
            if (folder == Folder::BadRecord) {
                EXPECT_EQ(withoutCr(outcome.error),
                          "zuntconv: ZUNTHIST.PRN:4: record has no date: no \"/\" in the line\n");
            }
        }
    }
}

}  // namespace
