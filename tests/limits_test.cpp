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
const std::string headerOverTheCap = "zuntconv: ZUNTHIST.PRN:1: the header line is longer than 64 MiB\n";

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

// The header goes in front of every line, so it must be held: one longer
// than 64 MiB is refused as soon as it is read that far (a history with no
// line end at all, without any limit, among them), and a shorter one that
// does not fit in the address space is a clean failure.
TEST_F(Limits, HeaderThatCannotBeHeldFailsCleanly) {
    struct HeaderCase {
        std::string name;
        std::function<void(const fs::path&)> makeHistory;
        std::string prefix;
        std::string message;
    };
    const std::vector<HeaderCase> cases = {
        {"600 MiB header",
         [](const fs::path& history) { writeSparse(history, "", longLine, "\r\nS\r\n1/1,a\r\n"); }, "",
         headerOverTheCap},
        {"64 MiB header and one byte",
         [](const fs::path& history) { writeSparse(history, "", 64 * mib + 1, "\r\nS\r\n1/1,a\r\n"); }, "",
         headerOverTheCap},
        {"history linked to /dev/zero, without a limit",
         [](const fs::path& history) { fs::create_symlink("/dev/zero", history); }, "", headerOverTheCap},
        {"40 MiB header in a 60 MB address space",
         [](const fs::path& history) { writeSparse(history, "", 40 * mib, "\r\nS\r\n1/1,a\r\n"); },
         "ulimit -v 60000 &&", headerTooLong},
    };
    for (const HeaderCase& c : cases) {
        SCOPED_TRACE(c.name);
        Directory dir;
        c.makeHistory(dir / "ZUNTHIST.PRN");
        writeFile(dir / "ZUNTMETA.PRN", previousOutput);
        const Outcome outcome = dir.runWith(c.prefix);
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.error, c.message);
        EXPECT_EQ(readFile(dir / "ZUNTMETA.PRN"), previousOutput);
        EXPECT_EQ(dir.listing(), historyAndOutput);
    }
}

// A header of exactly 64 MiB is held and converted.
TEST_F(Limits, HeaderOfSixtyFourMiBConverts) {
    Directory dir;
    writeSparse(dir / "ZUNTHIST.PRN", "", 64 * mib, "\r\nS\r\n1/1,a\r\n");
    const Outcome outcome = dir.run();
    EXPECT_EQ(outcome.status, 0) << outcome.error;
    EXPECT_EQ(fs::file_size(dir / "ZUNTMETA.PRN"), 64 * mib + std::string(",1/1/94,a\r\n").size());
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

// Under any address-space limit up to 64 MiB, the run ends with 0 or with a
// message and 1, never with an abort. Below about 6 MiB the dynamic loader cannot map
// the C++ library and fails before the program starts: that is the
// loader's status 127 and its own message. Just above that, in a window of
// a few KiB that moves with the program's size, the loader itself can
// crash: a limit under which the loader alone, tracing the libraries it
// maps (LD_TRACE_LOADED_OBJECTS, no code of the program run), fails as
// well is the loader's too.
TEST_F(Limits, EveryAddressSpaceLimitEndsInSuccessOrAMessage) {
    Directory dir;
    std::string history = twentyMiBHistory();
    history.resize(history.find("\r\n", 4 * mib) + 2);  // enough for the worker threads
    writeFile(dir / "ZUNTHIST.PRN", history);
    std::vector<std::string> wrong;
    // In steps of 128 KiB: where the process fails depends on the limit to
    // the page, and 1 MiB steps pass over most of the failing ones. The
    // program runs under the limit alone (the real clock: the date does
    // not matter here).
    constexpr std::uint64_t step = 128 << 10;
    for (std::uint64_t bytes = mib; bytes <= 64 * mib; bytes += step) {
        const std::string limit = std::to_string(bytes >> 10) + " KiB";
        writeFile(dir / "ZUNTMETA.PRN", previousOutput);
        const Outcome outcome =
            dir.runCommand("prlimit --as=" + std::to_string(bytes) + " " + quoted(ZUNTCONV_BINARY));
        const bool clean =
            outcome.status == 0 || (outcome.status == 1 && outcome.error.rfind("zuntconv: ", 0) == 0);
        const bool loaderFailed =
            (outcome.status == 127 &&
             (outcome.error.find("error while loading shared libraries") != std::string::npos ||
              outcome.error.find("cannot allocate TLS") != std::string::npos)) ||
            (!clean &&
             dir.runCommand("prlimit --as=" + std::to_string(bytes) + " env LD_TRACE_LOADED_OBJECTS=1 " +
                            quoted(ZUNTCONV_BINARY) + " >/dev/null")
                     .status != 0);
        if (!clean && !loaderFailed) {
            wrong.push_back(limit + ": status " + std::to_string(outcome.status) + ", " + outcome.error);
        }
        if (outcome.status != 0) {
            EXPECT_EQ(readFile(dir / "ZUNTMETA.PRN"), previousOutput) << limit;
        }
        EXPECT_EQ(dir.listing(), historyAndOutput) << limit;
    }
    EXPECT_TRUE(wrong.empty()) << testing::PrintToString(wrong);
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
    // On two cores the threads read and write chunks of their own; on more,
    // a reader and a writer hand chunks to workers.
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
