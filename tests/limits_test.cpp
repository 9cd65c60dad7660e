// SPDX-License-Identifier: MIT
// The built program under the environment's limits: an address space too
// small to hold a long line, too few processes for its threads, and a
// history that never ends. Long lines are holes in sparse files, so that
// they cost no time to make.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "support.hpp"

namespace zuntconv::e2e {
namespace {

constexpr std::uint64_t mib = std::uint64_t{1} << 20U;
// Long enough that the line, held whole, could not fit in the address space
// below; the program, its libraries and libfaketime fit with room to spare.
constexpr std::uint64_t longLine = 600 * mib;
const std::string smallAddressSpace = "ulimit -v 300000 &&";

const std::set<std::string> historyAndOutput = {"ZUNTHIST.PRN", "ZUNTMETA.PRN"};
const std::string headerTooLong = "zuntconv: ZUNTHIST.PRN:1: the header line is too long to hold in memory\n";

bool isRoot() {
    return ::geteuid() == 0;
}

// A sanitized program reserves terabytes of address space for its shadow
// memory at start, so it cannot start under any of these limits.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif

class Limits : public testing::Test {
protected:
    void SetUp() override {
        if (sanitized) {
            GTEST_SKIP() << "a sanitized build cannot start under an address-space limit";
        }
    }
};

// `head`, then `zeros` NUL bytes left as a hole, then `tail`.
void writeSparse(const fs::path& path, const std::string& head, std::uint64_t zeros,
                 const std::string& tail) {
    std::ofstream out(path, std::ios::binary);
    out << head;
    out.seekp(static_cast<std::streamoff>(head.size() + zeros));
    out << tail;
}

// Whether the file holds exactly `head`, `zeros` NUL bytes and `tail`, read
// in blocks rather than held whole.
bool holdsSparse(const fs::path& path, const std::string& head, std::uint64_t zeros,
                 const std::string& tail) {
    std::error_code error;
    if (fs::file_size(path, error) != head.size() + zeros + tail.size()) {
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    std::string bytes(head.size(), '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (bytes != head) {
        return false;
    }
    std::vector<char> block(mib);
    const std::vector<char> none(mib, '\0');
    for (std::uint64_t left = zeros; left > 0;) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left, mib));
        in.read(block.data(), static_cast<std::streamsize>(n));
        if (!in || std::memcmp(block.data(), none.data(), n) != 0) {
            return false;
        }
        left -= n;
    }
    bytes.assign(tail.size(), '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return in && bytes == tail;
}

// Free space in the directory's file system, in bytes.
std::uint64_t freeSpace(const fs::path& path) {
    struct statvfs stats {};
    if (::statvfs(path.c_str(), &stats) != 0) {
        return 0;
    }
    return std::uint64_t{stats.f_bavail} * stats.f_frsize;
}

TEST_F(Limits, LongRecordConvertsWhereItCouldNotBeHeldWhole) {
    Directory dir;
    if (freeSpace(dir.work()) < 2 * longLine) {
        GTEST_SKIP() << "the output of a 600 MiB record needs more free space in " << dir.work();
    }
    writeSparse(dir / "ZUNTHIST.PRN", "H\r\nS\r\n\"1/1\", ", longLine, " x\r\n");
    const Outcome outcome = dir.runWith(smallAddressSpace);
    EXPECT_EQ(outcome.status, 0) << outcome.error;
    EXPECT_EQ(outcome.error, "");
    EXPECT_TRUE(holdsSparse(dir / "ZUNTMETA.PRN", "H,1/1/94,", longLine, "x\r\n"));
    EXPECT_EQ(dir.listing(), historyAndOutput);
}

TEST_F(Limits, LongSkippedLineIsReadPast) {
    Directory dir;
    writeSparse(dir / "ZUNTHIST.PRN", "H\r\n", longLine, "\r\n1/1,a\r\n");
    const Outcome outcome = dir.runWith(smallAddressSpace);
    EXPECT_EQ(outcome.status, 0) << outcome.error;
    EXPECT_EQ(readFile(dir / "ZUNTMETA.PRN"), "H,1/1/94,a\r\n");
    EXPECT_EQ(dir.listing(), historyAndOutput);
}

// Offsets past 4 GiB, where a 32-bit build without 64-bit file offsets
// could not open the history: the records after a skipped line that long
// convert, and a bad one among them is reported by its line number.
TEST_F(Limits, HistoryPastFourGiBConvertsAndCountsItsLines) {
    const std::uint64_t pastFourGiB = (std::uint64_t{4} << 30U) + mib;
    struct FarCase {
        std::string records;
        int status;
        std::string output;
        std::string error;
    };
    const std::vector<FarCase> cases = {
        {"1/1,a\r\n12/2,b\r\n", 0, "H,1/1/94,a\r\nH,12/2/93,b\r\n", ""},
        {"1/1,a\r\nno date\r\n", 1, previousOutput,
         "zuntconv: ZUNTHIST.PRN:4: record has no date: no \"/\" in the line\n"},
    };
    for (const FarCase& c : cases) {
        SCOPED_TRACE(c.records);
        Directory dir;
        writeSparse(dir / "ZUNTHIST.PRN", "H\r\n", pastFourGiB, "\r\n" + c.records);
        writeFile(dir / "ZUNTMETA.PRN", previousOutput);
        const Outcome outcome = dir.run();
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_EQ(outcome.error, c.error);
        EXPECT_EQ(readFile(dir / "ZUNTMETA.PRN"), c.output);
        EXPECT_EQ(dir.listing(), historyAndOutput);
    }
}

// The header goes in front of every line, so it must be held: one that does
// not fit, or a history with no line end at all, is a clean failure.
TEST_F(Limits, HeaderThatCannotBeHeldFailsCleanly) {
    struct HeaderCase {
        std::string name;
        std::function<void(const fs::path&)> makeHistory;
        std::string prefix;
    };
    const std::vector<HeaderCase> cases = {
        {"600 MiB header",
         [](const fs::path& history) { writeSparse(history, "", longLine, "\r\nS\r\n1/1,a\r\n"); },
         smallAddressSpace},
        {"history linked to /dev/zero",
         [](const fs::path& history) { fs::create_symlink("/dev/zero", history); }, "ulimit -v 100000 &&"},
    };
    for (const HeaderCase& c : cases) {
        SCOPED_TRACE(c.name);
        Directory dir;
        c.makeHistory(dir / "ZUNTHIST.PRN");
        writeFile(dir / "ZUNTMETA.PRN", previousOutput);
        const Outcome outcome = dir.runWith(c.prefix);
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.error, headerTooLong);
        EXPECT_EQ(readFile(dir / "ZUNTMETA.PRN"), previousOutput);
        EXPECT_EQ(dir.listing(), historyAndOutput);
    }
}

// A history large enough for worker threads, as a list of ordinary records.
std::string twentyMiBHistory() {
    std::string history = "\"Grain Co\"\r\n\"Date\",\"Close\"\r\n";
    for (unsigned i = 0; history.size() < 20 * mib; ++i) {
        history.append(1, '"').append(std::to_string(i % 12 + 1)).append(1, '/');
        history.append(std::to_string(i % 28 + 1)).append("\", ").append(std::to_string(100 + i % 900));
        history.append(", , \"note ").append(std::to_string(i % 7)).append("\"\r\n");
    }
    return history;
}

// The first two cores this process may run on, as taskset takes them.
std::string twoUsableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<std::size_t> cores;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        for (std::size_t cpu = 0; cpu < static_cast<std::size_t>(CPU_SETSIZE) && cores.size() < 2; ++cpu) {
            if (CPU_ISSET(cpu, &set)) {
                cores.push_back(cpu);
            }
        }
    }
    // CI machines have two cores at least; with one, taskset runs both threads on it.
    return cores.size() == 2 ? std::to_string(cores[0]) + "," + std::to_string(cores[1]) : "0";
}

// A uid and gid that no other process on the machine has: this process's
// pid within a range that system tools leave unused, above the container
// ranges (pids are below 2^22). Tests in parallel and suites run at once
// each get their own.
uid_t uidOfThisRun() {
    constexpr uid_t firstUnused = 0x70000000;
    return firstUnused + static_cast<uid_t>(::getpid());
}

// Where no thread can be started, the calling thread converts: the same bytes.
TEST_F(Limits, TooFewThreadsConvertOnTheCallingThread) {
    struct ThreadCase {
        std::string name;
        std::string prefix;
        bool asNobody;
    };
    // One process for the user, the program's own, so that no thread can
    // start. The limit counts every process of that user, so the user is
    // one of this test's own.
    const std::string user = std::to_string(uidOfThisRun());
    const std::string processLimit =
        "prlimit --nproc=1 setpriv --reuid=" + user + " --regid=" + user + " --clear-groups";
    const std::string stackLimit = "ulimit -v 50000 &&";
    // On two cores the threads read and write blocks of their own; on more,
    // a reader and a writer hand blocks to workers.
    const std::string twoCores = "taskset -c " + twoUsableCores();
    const std::vector<ThreadCase> cases = {
        {"process limit", processLimit, true},
        {"no room for thread stacks", stackLimit, false},
        {"process limit, two cores", twoCores + " " + processLimit, true},
        {"no room for thread stacks, two cores", stackLimit + " " + twoCores, false},
    };
    const std::string history = twentyMiBHistory();
    std::string expected;
    {
        Directory dir;
        writeFile(dir / "ZUNTHIST.PRN", history);
        ASSERT_EQ(dir.run().status, 0);
        expected = readFile(dir / "ZUNTMETA.PRN");
    }
    std::vector<std::string> skipped;
    for (const ThreadCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.asNobody && !isRoot()) {
            skipped.push_back(c.name + ": needs root to run as another user with a process limit");
            continue;
        }
        Directory dir;
        writeFile(dir / "ZUNTHIST.PRN", history);
        writeFile(dir / "ZUNTMETA.PRN", previousOutput);
        if (c.asNobody) {
            dir.openToAll();
            fs::permissions(dir / "ZUNTMETA.PRN", fs::perms::all);
        }
        const Outcome outcome = dir.runWith(c.prefix);
        EXPECT_EQ(outcome.status, 0) << outcome.error;
        EXPECT_TRUE(readFile(dir / "ZUNTMETA.PRN") == expected);
        std::set<std::string> files = dir.listing();
        files.erase("zuntconv");  // the copy that openToAll() makes
        EXPECT_EQ(files, historyAndOutput);
    }
    if (!skipped.empty()) {
        GTEST_SKIP() << testing::PrintToString(skipped);
    }
}

}  // namespace
}  // namespace zuntconv::e2e
