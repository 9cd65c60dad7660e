// SPDX-License-Identifier: MIT
// What is particular to Windows, run under wine: outputs held open by another
// program, read-only and hidden outputs, case variants in a case-sensitive
// folder, and messages in the user's language on a console, a file and a pipe.
// Another program holding files open is played by helper.exe (helper.cpp).
#include <gtest/gtest.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "name_choice.hpp"
#include "wine_support.hpp"

namespace {

using namespace zuntconv::e2e;

const std::string heldMessage =
    "zuntconv: ZUNTMETA.PRN: is open in another program; close it and run again\n";

std::string wine(const std::string& program) {
    return "WINEDEBUG=-all " + quoted(ZUNTCONV_WINE) + " " + quoted(program);
}

// Runs a command line in the test's folder; its standard output, CR removed.
std::string capture(const Directory& dir, const std::string& command) {
    std::FILE* pipe = ::popen(("cd " + quoted(dir.work().string()) + " && " + command).c_str(), "r");
    std::string output;
    char buffer[4096];
    while (pipe != nullptr && std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        output += buffer;
    }
    if (pipe != nullptr) {
        ::pclose(pipe);
    }
    return withoutCr(output);
}

// A terminal's text without its control sequences (ESC [ ... letter).
std::string withoutEscapes(const std::string& text) {
    std::string result;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
            i += 2;
            while (i < text.size() && !std::isalpha(static_cast<unsigned char>(text[i]))) {
                ++i;
            }
            continue;
        }
        result += text[i];
    }
    return result;
}

// `text` in double quotes for sh, for a command that holds single quotes.
std::string doubleQuoted(const std::string& text) {
    std::string result = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\' || c == '$' || c == '`') {
            result += '\\';
        }
        result += c;
    }
    return result + "\"";
}

std::string attributesOf(const Directory& dir, const std::string& name) {
    return capture(dir, wine(ZUNTCONV_WINE_HELPER) + " attributes " + name);
}

void attrib(const Directory& dir, const std::string& flag, const std::string& name) {
    // One flag a call: wine's attrib applies only the last of several.
    capture(dir, "WINEDEBUG=-all " + quoted(ZUNTCONV_WINE) + " cmd /c attrib " + flag + " " + name);
}

// Another program with a file of the test's folder open, started by the
// constructor and gone by the end of the destructor.
class Holder {
public:
    // `share`: the share mode, as letters r, w and d ("-" for none);
    // `after`: when not empty, a pattern of names to wait for before opening.
    Holder(const Directory& dir, const std::string& name, const std::string& share,
           const std::string& after = "")
        : release_(dir.work().parent_path() / "release") {
        const std::string command = "cd " + quoted(dir.work().string()) + " && " +
                                    wine(ZUNTCONV_WINE_HELPER) + (after.empty() ? " hold " : " hold-later ") +
                                    name + " " + share + " ../release " + after;
        pipe_ = ::popen(command.c_str(), "r");
    }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;
    ~Holder() {
        release();
        if (pipe_ != nullptr) {
            ::pclose(pipe_);
        }
        fs::remove(release_);
    }

    // Lets the holder close the file, or stop waiting to open it.
    void release() const { writeFile(release_, ""); }

    // "held" once the file is open; "late" if what it waited for had gone by then.
    std::string state() {
        char line[256] = "";
        if (pipe_ == nullptr || std::fgets(line, sizeof line, pipe_) == nullptr) {
            return "no answer";
        }
        return withoutCr(line);
    }

private:
    fs::path release_;
    std::FILE* pipe_ = nullptr;
};

class HeldOutput : public testing::TestWithParam<std::string> {};

TEST_P(HeldOutput, IsNamedBeforeConverting) {
    Directory dir;
    writeFile(dir / "ZUNTHIST.PRN", workedHistory);
    writeFile(dir / "ZUNTMETA.PRN", previousOutput);
    const std::set<std::string> before = dir.listing();
    Holder holder(dir, "ZUNTMETA.PRN", GetParam());
    ASSERT_EQ(holder.state(), "held\n");
    const Outcome outcome = runExe(dir);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.error, heldMessage);
    EXPECT_EQ(readFile(dir / "ZUNTMETA.PRN"), previousOutput);
    EXPECT_EQ(dir.listing(), before);
}

// Every share mode: whatever the holder shares, the old file cannot be
// replaced while it is open.
INSTANTIATE_TEST_SUITE_P(EveryShareMode, HeldOutput,
                         testing::Values("-", "r", "w", "d", "rw", "rd", "wd", "rwd"),
                         [](const testing::TestParamInfo<std::string>& param) {
                             return param.param == "-" ? std::string("none") : param.param;
                         });

// A history big enough that the conversion outlasts another program's start.
std::string bigHistory() {
    std::string history = "H\r\nS\r\n";
    for (int i = 0; i < 400000; ++i) {
        history.append(std::to_string(i % 12 + 1))
            .append("/3, ")
            .append(std::to_string(i))
            .append(",, \"x y\",,\r\n");
    }
    return history;
}

// Wine keeps the attributes that Linux has no place for (hidden, system) in
// this extended attribute, as "0x2" and the like.
constexpr const char* dosAttributes = "user.DOSATTRIB";

std::optional<std::string> storedAttributes(const fs::path& path) {
    char value[64] = "";
    const ssize_t size = ::getxattr(path.c_str(), dosAttributes, value, sizeof value - 1);
    return size < 0 ? std::nullopt
                    : std::optional<std::string>(std::string(value, static_cast<std::size_t>(size)));
}

TEST(WineOutput, HeldDuringTheRunIsNamedAtTheReplacement) {
    const std::string history = bigHistory();
    for (int attempt = 0; attempt < 3; ++attempt) {
        Directory dir;
        writeFile(dir / "ZUNTHIST.PRN", history);
        writeFile(dir / "ZUNTMETA.PRN", previousOutput);
        Holder holder(dir, "ZUNTMETA.PRN", "rw", ".ZUNTMETA.PRN.*");
        const Outcome outcome = runExe(dir);
        holder.release();
        const std::string state = holder.state();
        if (state == "late\n") {
            continue;  // opened only after the replacement: try again
        }
        ASSERT_EQ(state, "held\n");
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.error, heldMessage);
        EXPECT_EQ(readFile(dir / "ZUNTMETA.PRN"), previousOutput);
        EXPECT_EQ(dir.listing(), (std::set<std::string>{"ZUNTHIST.PRN", "ZUNTMETA.PRN"}));
        return;
    }
    GTEST_SKIP() << "the run ended each time before the holder could open the output";
}

TEST(WineOutput, TemporaryFileIsCreatedHidden) {
    // Wine shows every name with a leading dot as hidden; what the program
    // asked for, as NTFS would keep it, is in the stored attributes.
    const std::string history = bigHistory();
    for (int attempt = 0; attempt < 3; ++attempt) {
        Directory dir;
        writeFile(dir / "ZUNTHIST.PRN", history);
        const fs::path probe = dir.work().parent_path() / "probe";
        writeFile(probe, "");
        if (::setxattr(probe.c_str(), dosAttributes, "0x0", 3, 0) != 0) {
            GTEST_SKIP() << "the file system keeps no user extended attributes, so wine keeps no hidden flag";
        }
        std::FILE* run =
            ::popen(("cd " + quoted(dir.work().string()) + " && " + wine(ZUNTCONV_BINARY)).c_str(), "r");
        ASSERT_NE(run, nullptr);
        // Wine creates the file, then stores its attributes: poll until they
        // are there or the file is gone.
        std::optional<std::string> seen;
        for (int poll = 0; poll < 20000 && (!seen || *seen == "none"); ++poll) {
            for (const auto& entry : fs::directory_iterator(dir.work())) {
                if (entry.path().filename().string().starts_with(".ZUNTMETA.PRN.")) {
                    seen = storedAttributes(entry.path()).value_or("none");
                }
            }
        }
        EXPECT_EQ(::pclose(run), 0);
        EXPECT_EQ(storedAttributes(dir / "ZUNTMETA.PRN"), std::nullopt);  // the new output is not hidden
        if (seen) {
            EXPECT_EQ(*seen, "0x2");
            return;
        }
    }
    GTEST_SKIP() << "the run ended each time before its temporary file was seen";
}

TEST(WineOutput, ReadOnlyIsRefusedBeforeAnythingIsWritten) {
    Directory dir;
    writeFile(dir / "ZUNTHIST.PRN", workedHistory);
    writeFile(dir / "ZUNTMETA.PRN", previousOutput);
    attrib(dir, "+r", "ZUNTMETA.PRN");
    const std::string attributes = attributesOf(dir, "ZUNTMETA.PRN");
    const std::set<std::string> before = dir.listing();
    const Outcome outcome = runExe(dir);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.error, "zuntconv: ZUNTMETA.PRN: is read-only; refusing to replace it\n");
    EXPECT_EQ(readFile(dir / "ZUNTMETA.PRN"), previousOutput);
    EXPECT_EQ(attributesOf(dir, "ZUNTMETA.PRN"), attributes);
    EXPECT_EQ(dir.listing(), before);
}

TEST(WineOutput, ReplacementKeepsHiddenAndSystem) {
    struct Case {
        std::vector<std::string> flags;  // given to the previous output with attrib
        std::string attributes;          // of the new output, in hex
    };
    const std::vector<Case> cases = {
        {{}, "20\n"},
        {{"+h"}, "22\n"},
        {{"+s"}, "24\n"},
        {{"+h", "+s"}, "26\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.flags));
        Directory dir;
        writeFile(dir / "ZUNTHIST.PRN", workedHistory);
        writeFile(dir / "ZUNTMETA.PRN", previousOutput);
        for (const std::string& flag : c.flags) {
            attrib(dir, flag, "ZUNTMETA.PRN");
        }
        const Outcome outcome = runExe(dir);
        EXPECT_EQ(outcome.status, 0) << outcome.error;
        expectConverted(dir, workedHistory, "ZUNTMETA.PRN");
        EXPECT_EQ(attributesOf(dir, "ZUNTMETA.PRN"), c.attributes);
        EXPECT_EQ(dir.listing(), (std::set<std::string>{"ZUNTHIST.PRN", "ZUNTMETA.PRN"}));
    }
}

TEST(WineOutput, NewOutputIsAPlainFile) {
    Directory dir;
    writeFile(dir / "ZUNTHIST.PRN", workedHistory);
    EXPECT_EQ(runExe(dir).status, 0);
    EXPECT_EQ(attributesOf(dir, "ZUNTMETA.PRN"), "20\n");
}

// What each file of the names test holds: the exact history name the worked
// history, a variant of it another one, an output the previous output.
std::string contentsOf(const std::string& file) {
    if (file == "ZUNTHIST.PRN") {
        return workedHistory;
    }
    return zuntconv::equalsIgnoringAsciiCase(file, "ZUNTHIST.PRN") ? "H\r\nS\r\n1/1,x\r\n" : previousOutput;
}

TEST(WineNames, CaseVariantsInACaseSensitiveFolderAreRefused) {
    struct Case {
        std::vector<std::string> files;
        std::string message;  // empty: converts ZUNTHIST.PRN into ZUNTMETA.PRN
    };
    const std::string several = "several files match this name ignoring case: ";
    const std::vector<Case> cases = {
        {{"zunthist.prn", "ZuntHist.prn"},
         "zuntconv: ZUNTHIST.PRN: " + several + "ZuntHist.prn, zunthist.prn\n"},
        {{"ZUNTHIST.PRN", "zuntmeta.prn", "ZuntMeta.Prn"},
         "zuntconv: ZUNTMETA.PRN: " + several + "ZuntMeta.Prn, zuntmeta.prn\n"},
        // The exact name is taken, as on POSIX.
        {{"ZUNTHIST.PRN", "zunthist.prn"}, ""},
        {{"ZUNTHIST.PRN", "ZUNTMETA.PRN", "zuntmeta.prn"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.files));
        Directory dir;
        for (const std::string& file : c.files) {
            writeFile(dir / file, contentsOf(file));
        }
        std::set<std::string> expectedListing = dir.listing();
        const Outcome outcome = runExe(dir);
        EXPECT_EQ(outcome.error, c.message);
        EXPECT_EQ(outcome.status, c.message.empty() ? 0 : 1);
        for (const std::string& file : c.files) {
            if (file != "ZUNTMETA.PRN" || !c.message.empty()) {
                EXPECT_EQ(readFile(dir / file), contentsOf(file)) << file;
            }
        }
        if (c.message.empty()) {
            expectConverted(dir, workedHistory, "ZUNTMETA.PRN");
            expectedListing.insert("ZUNTMETA.PRN");
        }
        EXPECT_EQ(dir.listing(), expectedListing);
    }
}

// A French reason with accents: "Accès refusé", the system's words when the
// folder refuses the temporary file. Wine speaks French with a French locale
// (built for the tests) and refuses with an immutable folder (root only).
class FrenchMessage : public testing::Test {
protected:
    void SetUp() override {
        if (std::string(ZUNTCONV_FRENCH_LOCALE).empty()) {
            GTEST_SKIP() << "no French locale was built (Debian's locales package is missing)";
        }
        writeFile(dir_ / "ZUNTHIST.PRN", workedHistory);
        if (::geteuid() != 0 ||
            std::system(("chattr +i " + quoted(dir_.work().string()) + " 2>/dev/null").c_str()) != 0) {
            GTEST_SKIP() << "cannot make the folder immutable (needs root and a file system with chattr)";
        }
        immutable_ = true;
    }
    void TearDown() override {
        if (immutable_) {
            // The directory cannot be removed while immutable.
            EXPECT_EQ(std::system(("chattr -i " + quoted(dir_.work().string())).c_str()), 0);
        }
    }

    std::string french(const std::string& command) const {
        return "LOCPATH=" + quoted(ZUNTCONV_FRENCH_LOCALE) + " LANG=fr_FR.UTF-8 LC_ALL=fr_FR.UTF-8 " +
               command;
    }

    Directory dir_;
    bool immutable_ = false;
    const std::string message = "zuntconv: ZUNTMETA.PRN: cannot create a temporary file in .: ";
};

TEST_F(FrenchMessage, RedirectedIsInTheConsoleCodePage) {
    // No console here: the OEM code page, 850 for French.
    const std::string cp850 = message + "Acc\x8as refus\x82\r\n";
    const std::string run = french(wine(ZUNTCONV_BINARY));
    const Outcome toFile = dir_.runCommand(run);
    EXPECT_EQ(toFile.status, 1);
    EXPECT_EQ(toFile.error, cp850);
    EXPECT_EQ(capture(dir_, run + " 2>&1 >/dev/null | cat"), withoutCr(cp850));
}

TEST_F(FrenchMessage, ConsoleShowsTheCharacters) {
    // script(1) gives wine a terminal, which wine makes the console; the
    // terminal then shows what WriteConsoleW was given, in UTF-8. The same
    // console's code page applies to a redirection from it.
    std::string screen =
        capture(dir_, "script -qec " + doubleQuoted(french(wine(ZUNTCONV_BINARY))) + " /dev/null");
    screen = withoutEscapes(screen);
    EXPECT_EQ(screen, message + "Acc\xc3\xa8s refus\xc3\xa9\n");

    const fs::path redirected = dir_.work().parent_path() / "redirected";
    capture(dir_, "script -qec " +
                      doubleQuoted(french(wine(ZUNTCONV_BINARY)) + " 2>" + quoted(redirected.string())) +
                      " /dev/null");
    EXPECT_EQ(readFile(redirected), message + "Acc\x8as refus\x82\r\n");
}

}  // namespace
