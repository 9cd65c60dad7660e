// SPDX-License-Identifier: MIT
// Faults from outside: a full disk, a file-size limit, permissions, signals,
// kill -9 at any moment. After every one the previous output must be there
// whole (or the new one, whole, where the run got that far) and nothing else
// may be left in the directory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <ctime>
#include <fstream>
#include <functional>
#include <future>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

#include "support.hpp"
#include "text/stream/history.hpp"

namespace {

using namespace zuntconv::e2e;

bool isRoot() {
    return ::geteuid() == 0;
}

// Lines enough for an output of a few hundred KiB.
std::string historyOfSize(std::size_t records) {
    std::string history = "\"Test Co\"\r\ntitles\r\n";
    for (std::size_t i = 0; i < records; ++i) {
        history.append("\"").append(std::to_string(i % 12 + 1)).append("/15\", ");
        history.append(std::to_string(i)).append(", , 7, \"a b\"\r\n");
    }
    return history;
}

// The date the program sees when the clock is not faked.
zuntconv::DateContext todaysContext() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    return {local.tm_mon + 1, (local.tm_year + 1900) % 100};
}

// Makes `at` a directory on a read-only mount, filled by `fill` first.
// Returns a reason to skip when that cannot be done.
std::string makeReadOnly(const fs::path& at, std::unique_ptr<Tmpfs>& mount,
                         const std::function<void()>& fill) {
    if (!isRoot()) {
        // A directory without write bits is no fault: the output is then
        // rewritten in place.
        return "mounting a read-only tmpfs needs root";
    }
    mount = std::make_unique<Tmpfs>(at, "size=1m");
    if (!mount->mounted()) {
        return "cannot mount a tmpfs here";
    }
    fill();
    return mount->makeReadOnly() ? "" : "cannot remount the tmpfs read-only";
}

struct FaultCase {
    std::string name;
    // Prepares the directory; returns a reason to skip, or "".
    std::function<std::string(Directory&, std::unique_ptr<Tmpfs>&)> setUp;
    std::string prefix;                   // in front of the program in the shell
    std::string message;                  // part of what standard error must say
    std::string output = "ZUNTMETA.PRN";  // the previous output, relative to the work directory
};

TEST(Faults, EveryFailureKeepsThePreviousOutput) {
    const std::string history = historyOfSize(20000);  // about 600 KiB of output
    const std::vector<FaultCase> cases = {
        {"disk full",
         [&](Directory& dir, std::unique_ptr<Tmpfs>& mount) -> std::string {
             if (!isRoot()) {
                 return "mounting a small tmpfs needs root";
             }
             mount = std::make_unique<Tmpfs>(dir.work(), "size=1m");
             if (!mount->mounted()) {
                 return "cannot mount a tmpfs here";
             }
             writeFile(dir / "ZUNTHIST.PRN", history);
             writeFile(dir / "ZUNTMETA.PRN", previousOutput);
             return "";
         },
         "", "zuntconv: ZUNTMETA.PRN: cannot write: No space left on device"},
        {"file-size limit",
         [&](Directory& dir, std::unique_ptr<Tmpfs>&) -> std::string {
             writeFile(dir / "ZUNTHIST.PRN", history);
             writeFile(dir / "ZUNTMETA.PRN", previousOutput);
             return "";
         },
         "ulimit -f 200 &&", "zuntconv: ZUNTMETA.PRN: cannot write: File too large"},
        {"read-only directory",
         [&](Directory& dir, std::unique_ptr<Tmpfs>& mount) {
             return makeReadOnly(dir.work(), mount, [&] {
                 writeFile(dir / "ZUNTHIST.PRN", history);
                 writeFile(dir / "ZUNTMETA.PRN", previousOutput);
             });
         },
         "", "zuntconv: ZUNTMETA.PRN: cannot create a temporary file in .: "},
        {"unreadable history",
         [&](Directory& dir, std::unique_ptr<Tmpfs>&) -> std::string {
             writeFile(dir / "ZUNTHIST.PRN", history);
             writeFile(dir / "ZUNTMETA.PRN", previousOutput);
             fs::permissions(dir / "ZUNTHIST.PRN", fs::perms::none);
             dir.openToAll();
             return "";
         },
         // Root reads anything: run as nobody then.
         isRoot() ? "setpriv --reuid=65534 --regid=65534 --clear-groups" : "",
         "zuntconv: ZUNTHIST.PRN: Permission denied\n"},
        {"history is a directory",
         [&](Directory& dir, std::unique_ptr<Tmpfs>&) -> std::string {
             fs::create_directory(dir / "ZUNTHIST.PRN");
             writeFile(dir / "ZUNTMETA.PRN", previousOutput);
             return "";
         },
         "", "zuntconv: ZUNTHIST.PRN: Is a directory\n"},
        {"dangling output link",
         [&](Directory& dir, std::unique_ptr<Tmpfs>&) -> std::string {
             writeFile(dir / "ZUNTHIST.PRN", history);
             fs::create_symlink("gone/out.prn", dir / "ZUNTMETA.PRN");
             return "";
         },
         "", "zuntconv: ZUNTMETA.PRN: cannot follow the symbolic link: No such file or directory\n", ""},
        {"output link into a read-only directory",
         [&](Directory& dir, std::unique_ptr<Tmpfs>& mount) {
             writeFile(dir / "ZUNTHIST.PRN", history);
             fs::create_directory(dir / "ro");
             fs::create_symlink("ro/out.prn", dir / "ZUNTMETA.PRN");
             return makeReadOnly(dir / "ro", mount, [&] { writeFile(dir / "ro/out.prn", previousOutput); });
         },
         "", "zuntconv: ZUNTMETA.PRN: cannot create a temporary file in ", "ro/out.prn"},
    };
    std::vector<std::string> skipped;
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        Directory dir;
        std::unique_ptr<Tmpfs> mount;
        if (const std::string reason = c.setUp(dir, mount); !reason.empty()) {
            skipped.push_back(c.name + ": " + reason);
            continue;
        }
        const std::set<std::string> before = dir.listing();
        const Outcome outcome = dir.runWith(c.prefix);
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.error.rfind(c.message, 0), 0U) << outcome.error;
        if (!c.output.empty()) {
            EXPECT_EQ(readFile(dir / c.output), previousOutput);
            EXPECT_EQ(fs::directory_iterator(fs::path(dir / c.output).parent_path())->path().filename(),
                      fs::path(c.output).filename());
        }
        EXPECT_EQ(dir.listing(), before);
    }
    if (!skipped.empty()) {
        std::ostringstream reasons;
        for (const std::string& reason : skipped) {
            reasons << "\n  " << reason;
        }
        GTEST_SKIP() << "cases not run:" << reasons.str();
    }
}

// Starts the program in `directory` with the default action for every
// signal, as a shell would for a foreground job (and no core files), after
// `inChild` has run in the child.
// `prefix` is a command line in front of the program's path (strace, say).
pid_t startProgram(const fs::path& directory, const std::function<void()>& inChild = {},
                   const std::vector<std::string>& prefix = {}) {
    const pid_t child = ::fork();
    if (child == 0) {
        for (int signal = 1; signal < NSIG; ++signal) {
            if (signal != SIGKILL && signal != SIGSTOP) {
                std::signal(signal, SIG_DFL);
            }
        }
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        const rlimit noCore{0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        if (inChild) {
            inChild();
        }
        if (::chdir(directory.c_str()) != 0) {
            _exit(127);
        }
        if (!prefix.empty()) {
            // LeakSanitizer cannot run under ptrace; the rest of a sanitized build can.
            const char* options = std::getenv("ASAN_OPTIONS");
            ::setenv("ASAN_OPTIONS",
                     (std::string(options != nullptr ? options : "") + ":detect_leaks=0").c_str(), 1);
        }
        const int devnull = ::open("/dev/null", O_WRONLY);
        ::dup2(devnull, 2);
        std::vector<std::string> words = prefix;
        words.emplace_back(ZUNTCONV_BINARY);
        std::vector<char*> argv;
        for (std::string& word : words) {
            argv.push_back(word.data());
        }
        argv.push_back(nullptr);
        ::execv(argv.front(), argv.data());
        _exit(127);
    }
    return child;
}

// The child of `parent` that runs the program, once there is one (within
// ten seconds); -1 if none.
pid_t programChildOf(pid_t parent) {
    const std::string children =
        "/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        std::istringstream listed(readFile(children));
        for (pid_t child = -1; listed >> child;) {
            std::error_code ignored;
            if (fs::read_symlink("/proc/" + std::to_string(child) + "/exe", ignored) == ZUNTCONV_BINARY) {
                return child;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return -1;
}

// Whether `process` has a file of `dir` open other than the history: its
// output, nameless or not.
bool holdsItsOutput(pid_t process, const Directory& dir) {
    std::error_code error;
    const std::string inside = fs::canonical(dir.work(), error).string() + "/";
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(process) + "/fd", error)) {
        std::error_code ignored;
        const std::string target = fs::read_symlink(fd.path(), ignored).string();
        if (target.rfind(inside, 0) == 0 && target != inside + "ZUNTHIST.PRN") {
            return true;
        }
    }
    return false;
}

// A run reading a FIFO history, stopped in the middle of it with its
// temporary output created. The FIFO stays open for writing until close().
class RunOnAFifo {
public:
    explicit RunOnAFifo(const Directory& dir, const std::function<void()>& inChild = {},
                        const std::vector<std::string>& prefix = {}) {
        fifoPath_ = dir / "ZUNTHIST.PRN";
        if (::mkfifo(fifoPath_.c_str(), 0600) != 0) {
            return;
        }
        child_ = startProgram(dir.work(), inChild, prefix);
        program_ = prefix.empty() ? child_ : programChildOf(child_);
        fifo_ = ::open(fifoPath_.c_str(), O_WRONLY);
        const std::string start = "H\r\nS\r\n1/1,2\r\n";
        if (fifo_ < 0 || ::write(fifo_, start.data(), start.size()) != static_cast<ssize_t>(start.size())) {
            return;
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!holdsItsOutput(program_, dir) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        started_ = holdsItsOutput(program_, dir);
    }
    RunOnAFifo(const RunOnAFifo&) = delete;
    RunOnAFifo& operator=(const RunOnAFifo&) = delete;
    ~RunOnAFifo() {
        close();
        if (child_ > 0) {
            if (program_ != child_) {
                ::kill(program_, SIGKILL);
            }
            ::kill(child_, SIGKILL);
            wait();
        }
    }

    [[nodiscard]] bool started() const { return started_; }
    [[nodiscard]] int fifo() const { return fifo_; }
    void signal(int signal) const { ::kill(program_, signal); }
    void close() {
        if (fifo_ >= 0) {
            ::close(fifo_);
            fifo_ = -1;
        }
    }
    // The child's wait status; -1 if it has not ended within 30 seconds
    // (then it is killed).
    int wait() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (child_ > 0) {
            int status = 0;
            const pid_t ended = ::waitpid(child_, &status, WNOHANG);
            if (ended == child_) {
                child_ = -1;
                return status;
            }
            if (ended < 0 || std::chrono::steady_clock::now() > deadline) {
                ::kill(child_, SIGKILL);
                ::waitpid(child_, &status, 0);
                child_ = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return -1;
    }

private:
    fs::path fifoPath_;
    pid_t child_ = -1;
    pid_t program_ = -1;  // the program itself, where the child runs it under strace
    int fifo_ = -1;
    bool started_ = false;
};

#if defined(__SANITIZE_THREAD__)
constexpr bool threadSanitized = true;
#else
constexpr bool threadSanitized = false;
#endif

#if defined(__SANITIZE_ADDRESS__)
constexpr bool addressSanitized = true;
#else
constexpr bool addressSanitized = false;
#endif

// The ordinal of the openat that makes the nameless output, counted over a
// run's openat calls, to make it fail under strace; 0 if none was seen. An
// output is there already, as in the runs it is used for: a missing one is
// looked for in the listing first.
int namelessOpenOrdinal() {
    Directory dir;
    writeFile(dir / "ZUNTHIST.PRN", workedHistory);
    writeFile(dir / "ZUNTMETA.PRN", previousOutput);
    const fs::path log = dir.work().parent_path() / "openat.log";
    dir.runCommand("ASAN_OPTIONS=\"${ASAN_OPTIONS:-}:detect_leaks=0\" " + quoted(ZUNTCONV_STRACE) +
                   " -qq -o " + quoted(log.string()) + " -e trace=openat " + quoted(ZUNTCONV_BINARY));
    std::istringstream lines(readFile(log));
    int ordinal = 0;
    for (std::string line; std::getline(lines, line);) {
        ++ordinal;
        if (line.find("O_TMPFILE") != std::string::npos) {
            return ordinal;
        }
    }
    return 0;
}

// Every signal that ends a process by default and can be caught, the
// real-time ones and those of faults among them; with a nameless output
// and with a named one (O_TMPFILE refused under strace), which the handlers
// must remove.
TEST(Faults, SignalsWhileTheHistoryArrivesRemoveTheTemporaryFile) {
    std::string notRun;
    std::vector<std::vector<std::string>> prefixes = {{}};
    if (const int ordinal = std::string(ZUNTCONV_STRACE).empty() ? 0 : namelessOpenOrdinal(); ordinal > 0) {
        prefixes.push_back({ZUNTCONV_STRACE, "-f", "-qq", "-o", "/dev/null", "-e", "trace=openat", "-e",
                            "inject=openat:error=EOPNOTSUPP:when=" + std::to_string(ordinal)});
    } else {
        notRun = "a named temporary file: strace is not installed or saw no O_TMPFILE";
    }
    for (int signal : {SIGTERM,      SIGINT,   SIGHUP,    SIGQUIT, SIGPIPE, SIGXCPU,   SIGXFSZ,  SIGALRM,
                       SIGUSR1,      SIGUSR2,  SIGVTALRM, SIGPROF, SIGABRT, SIGSTKFLT, SIGRTMIN, SIGRTMIN + 1,
                       SIGRTMAX - 1, SIGRTMAX, SIGSEGV,   SIGBUS,  SIGFPE,  SIGILL,    SIGTRAP,  SIGSYS}) {
        SCOPED_TRACE(strsignal(signal));
        if (threadSanitized && signal == SIGXFSZ) {
            // ThreadSanitizer hands signals on from its own handler, so the
            // program cannot tell a file-size signal from another process
            // from the kernel's own, which it must survive.
            notRun += "; SIGXFSZ: ThreadSanitizer passes signals on as the process's own";
            continue;
        }
        for (const std::vector<std::string>& prefix : prefixes) {
            SCOPED_TRACE(prefix.empty() ? "nameless" : "named");
            Directory dir;
            writeFile(dir / "ZUNTMETA.PRN", previousOutput);
            RunOnAFifo run(dir, {}, prefix);
            ASSERT_TRUE(run.started()) << "the run never started its output";
            EXPECT_EQ(dir.listing().size(), prefix.empty() ? 2U : 3U)
                << "the temporary file is not as expected";
            run.signal(signal);
            const int status = run.wait();

            // A sanitizer reports a fault signal and exits with a status of its own.
            const bool reported = (addressSanitized || threadSanitized) &&
                                  (signal == SIGSEGV || signal == SIGBUS || signal == SIGFPE ||
                                   signal == SIGILL || signal == SIGTRAP || signal == SIGSYS);
            if (!reported) {
                ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
                EXPECT_EQ(WTERMSIG(status), signal);  // a shell reports 128 + n
            }
            EXPECT_EQ(readFile(dir / "ZUNTMETA.PRN"), previousOutput);
            EXPECT_EQ(dir.listing(), (std::set<std::string>{"ZUNTHIST.PRN", "ZUNTMETA.PRN"}));
        }
    }
    if (!notRun.empty()) {
        GTEST_SKIP() << "not run: " << notRun;
    }
}

// Once the new output is in place, a signal no longer ends the run: it
// exits 0, as its output says it should. strace holds the run in the
// directory's fsync, just after the rename, while the signal is sent.
TEST(Faults, SignalsAfterTheRenameWaitForTheEndOfTheRun) {
    if (std::string(ZUNTCONV_STRACE).empty()) {
        GTEST_SKIP() << "strace is not installed";
    }
    const std::string history = historyOfSize(2000);
    const std::string newOutput = zuntconv::convertHistory(history, todaysContext()).output;
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        Directory dir;
        writeFile(dir / "ZUNTHIST.PRN", history);
        writeFile(dir / "ZUNTMETA.PRN", previousOutput);
        const pid_t strace = startProgram(dir.work(), {},
                                          {ZUNTCONV_STRACE, "-f", "-qq", "-o", "/dev/null", "-e",
                                           "trace=fsync", "-e", "inject=fsync:delay_enter=1500000:when=2"});
        const pid_t program = programChildOf(strace);
        ASSERT_GT(program, 0);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (readFile(dir / "ZUNTMETA.PRN") != newOutput && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ::kill(program, signal);
        int status = 0;
        ASSERT_EQ(::waitpid(strace, &status, 0), strace);
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_TRUE(readFile(dir / "ZUNTMETA.PRN") == newOutput);
        EXPECT_EQ(dir.listing(), (std::set<std::string>{"ZUNTHIST.PRN", "ZUNTMETA.PRN"}));
    }
}

// The signals that the C library keeps for itself, 32 and 33, which it
// lets no program block or catch: they are ignored for the whole run. Sent
// while the history arrives, they leave no temporary file, named or not;
// sent at the directory's fsync just after the rename, they do not report
// a run with its new output in place as cut short.
TEST(Faults, SignalsTheLibraryKeepsNeitherEndTheRunNorLeaveAFile) {
    if (std::string(ZUNTCONV_STRACE).empty()) {
        GTEST_SKIP() << "strace is not installed";
    }
    const int ordinal = namelessOpenOrdinal();
    ASSERT_GT(ordinal, 0);
    const std::vector<std::vector<std::string>> prefixes = {
        {},
        {ZUNTCONV_STRACE, "-f", "-qq", "-o", "/dev/null", "-e", "trace=openat", "-e",
         "inject=openat:error=EOPNOTSUPP:when=" + std::to_string(ordinal)}};
    const std::string history = historyOfSize(2000);
    const std::string newOutput = zuntconv::convertHistory(history, todaysContext()).output;
    for (int signal : {32, 33}) {
        SCOPED_TRACE("signal " + std::to_string(signal));
        for (const std::vector<std::string>& prefix : prefixes) {
            SCOPED_TRACE(prefix.empty() ? "nameless" : "named");
            Directory dir;
            writeFile(dir / "ZUNTMETA.PRN", previousOutput);
            RunOnAFifo run(dir, {}, prefix);
            ASSERT_TRUE(run.started()) << "the run never started its output";
            run.signal(signal);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            // A run that the signal ended has left no reader.
            const auto previousPipe = std::signal(SIGPIPE, SIG_IGN);
            const std::string rest = "2/2,3\r\n";
            EXPECT_EQ(::write(run.fifo(), rest.data(), rest.size()), static_cast<ssize_t>(rest.size()));
            std::signal(SIGPIPE, previousPipe);
            run.close();
            const int status = run.wait();
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
            EXPECT_EQ(readFile(dir / "ZUNTMETA.PRN").substr(0, 6), "H,1/1/");
            EXPECT_EQ(dir.listing(), (std::set<std::string>{"ZUNTHIST.PRN", "ZUNTMETA.PRN"}));
        }
        Directory dir;
        writeFile(dir / "ZUNTHIST.PRN", history);
        writeFile(dir / "ZUNTMETA.PRN", previousOutput);
        const Outcome outcome = dir.runCommand(
            "ASAN_OPTIONS=\"${ASAN_OPTIONS:-}:detect_leaks=0\" " + quoted(ZUNTCONV_STRACE) +
            " -f -qq -o /dev/null -e trace=fsync -e inject=fsync:signal=" + std::to_string(signal) +
            ":when=2 " + quoted(ZUNTCONV_BINARY));
        EXPECT_EQ(outcome.status, 0) << outcome.error;
        EXPECT_TRUE(readFile(dir / "ZUNTMETA.PRN") == newOutput);
        EXPECT_EQ(dir.listing(), (std::set<std::string>{"ZUNTHIST.PRN", "ZUNTMETA.PRN"}));
    }
}

// nohup and the like: what was ignored when the run started stays ignored,
// and the run goes on to its end.
TEST(Faults, SignalsIgnoredAtStartStayIgnored) {
    for (int signal : {SIGHUP, SIGUSR1, SIGXFSZ}) {
        SCOPED_TRACE(strsignal(signal));
        Directory dir;
        RunOnAFifo run(dir, [signal] { std::signal(signal, SIG_IGN); });
        ASSERT_TRUE(run.started());
        run.signal(signal);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const std::string rest = "2/2,3\r\n";
        ASSERT_EQ(::write(run.fifo(), rest.data(), rest.size()), static_cast<ssize_t>(rest.size()));
        run.close();
        const int status = run.wait();
        ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_EQ(readFile(dir / "ZUNTMETA.PRN").substr(0, 6), "H,1/1/");
    }
}

// A batch system's CPU-time limit: SIGXCPU once the soft limit is used up.
// The history is a FIFO that never runs dry, so the limit is always reached.
TEST(Faults, CpuTimeLimitRemovesTheTemporaryFile) {
    Directory dir;
    writeFile(dir / "ZUNTMETA.PRN", previousOutput);
    RunOnAFifo run(dir, [] {
        rlimit limit{};
        ::getrlimit(RLIMIT_CPU, &limit);
        limit.rlim_cur = 1;  // ulimit -S -t 1: at the hard limit the kernel sends SIGKILL
        ::setrlimit(RLIMIT_CPU, &limit);
    });
    ASSERT_TRUE(run.started());
    const auto previousPipe = std::signal(SIGPIPE, SIG_IGN);
    std::string block;
    for (int i = 0; i < 20000; ++i) {
        // Appended piece by piece: gcc 12 sees a false overlap (-Wrestrict)
        // in the insert of a literal in front of a temporary on some targets.
        block.append("\"3/").append(std::to_string(i % 28 + 1)).append("\", 1, , 2, \"a b\", ,\r\n");
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (::write(run.fifo(), block.data(), block.size()) > 0 &&
           std::chrono::steady_clock::now() < deadline) {
    }
    std::signal(SIGPIPE, previousPipe);
    run.close();
    const int status = run.wait();
    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
    EXPECT_EQ(WTERMSIG(status), SIGXCPU);  // exit status 152 in a shell
    EXPECT_EQ(readFile(dir / "ZUNTMETA.PRN"), previousOutput);
    EXPECT_EQ(dir.listing(), (std::set<std::string>{"ZUNTHIST.PRN", "ZUNTMETA.PRN"}));
}

// Sets a file's modification time, as `touch -d` would.
void setModified(const fs::path& path, std::time_t when) {
    const timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// kill -9 leaves nothing: the new output has no name until the commit.
// Where it must have one (no nameless files on the file system), the next
// successful run removes what a killed run left: only files of exactly
// that name's form, and only those that no run can still be using.
TEST(Faults, KillNineLeavesNothingAndTheNextRunRemovesOnlyItsOwnLeftovers) {
    Directory dir;
    writeFile(dir / "ZUNTMETA.PRN", previousOutput);
    {
        RunOnAFifo killed(dir);
        ASSERT_TRUE(killed.started());
        killed.signal(SIGKILL);
        killed.wait();
    }
    EXPECT_EQ(dir.listing(), (std::set<std::string>{"ZUNTHIST.PRN", "ZUNTMETA.PRN"}));
    EXPECT_EQ(readFile(dir / "ZUNTMETA.PRN"), previousOutput);
    fs::remove(dir / "ZUNTHIST.PRN");

    // The runs below use the real clock: a faked one fakes file times too.
    const std::time_t now = std::time(nullptr);
    struct Leftover {
        std::string name;
        std::time_t modified;
        bool locked;
        bool removed;
    };
    const std::vector<Leftover> files = {
        {".ZUNTMETA.PRN.zuntconv-aZ09xY", now - 120, false, true},    // a killed run's
        {".ZUNTMETA.PRN.zuntconv-young1", now - 10, false, false},    // another run may be creating it
        {".ZUNTMETA.PRN.zuntconv-inUse1", now - 120, true, false},    // another run is writing it
        {".ZUNTMETA.PRN.backup", now - 300, false, false},            // the user's
        {".ZUNTMETA.PRN.old.v1", now - 300, false, false},            // the user's
        {".ZUNTMETA.PRN.a1B2c3", now - 300, false, false},            // rsync's file in transfer
        {".ZUNTMETA.PRN.zuntconv-ab.c12", now - 300, false, false},   // not mkostemp's letters
        {".ZUNTMETA.PRN.zuntconv-abc1234", now - 300, false, false},  // seven of them
        {".ZUNTMETA.PRN.zuntconv-", now - 300, false, false},
    };
    std::vector<int> locks;
    for (const Leftover& file : files) {
        writeFile(dir / file.name, "partial");
        setModified(dir / file.name, file.modified);
        if (file.locked) {
            locks.push_back(::open((dir / file.name).c_str(), O_RDONLY | O_CLOEXEC));
            ASSERT_EQ(::flock(locks.back(), LOCK_EX), 0);
        }
    }
    const std::string program = quoted(ZUNTCONV_BINARY);
    writeFile(dir / "ZUNTHIST.PRN", "H\r\nS\r\nno date\r\n");
    const std::set<std::string> everything = dir.listing();
    EXPECT_EQ(dir.runCommand(program).status, 1);
    EXPECT_EQ(dir.listing(), everything) << "a failed run removes nothing";

    writeFile(dir / "ZUNTHIST.PRN", workedHistory);
    EXPECT_EQ(dir.runCommand(program).status, 0);
    std::set<std::string> expected = {"ZUNTHIST.PRN", "ZUNTMETA.PRN"};
    for (const Leftover& file : files) {
        if (!file.removed) {
            expected.insert(file.name);
        }
    }
    EXPECT_EQ(dir.listing(), expected);
    EXPECT_EQ(readFile(dir / "ZUNTMETA.PRN").substr(0, 12), "ABCCo,12/28/");
    for (int lock : locks) {
        ::close(lock);
    }
}

// Whether `name` is of the temporary output's form: the prefix and six
// letters or digits.
bool isTemporaryName(const std::string& name) {
    const std::string prefix = ".ZUNTMETA.PRN.zuntconv-";
    return name.size() == prefix.size() + 6 && name.rfind(prefix, 0) == 0 &&
           std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

// Whether a line of strace's log names a file of that form, in quotes.
bool holdsTemporaryName(const std::string& line) {
    for (std::size_t quote = line.find('"'); quote != std::string::npos;) {
        const std::size_t end = line.find('"', quote + 1);
        if (end == std::string::npos) {
            return false;
        }
        if (isTemporaryName(line.substr(quote + 1, end - quote - 1))) {
            return true;
        }
        quote = line.find('"', end + 1);
    }
    return false;
}

TEST(Faults, KillNineAtAnyMomentLeavesTheOldOrTheNewOutputWhole) {
    Directory dir;
    // Month 0 on every record: the result does not depend on the month the
    // test runs in, only on the year.
    std::string history = "\"Kill Co\"\r\ntitles\r\n";
    for (int i = 0; i < 150000; ++i) {
        history.append("\"00/").append(std::to_string(i % 28 + 1)).append("\", 1, , 2, \"x y\", ,\r\n");
    }
    writeFile(dir / "ZUNTHIST.PRN", history);
    const std::string oldOutput = "old,output\r\n";
    const std::string newOutput = zuntconv::convertHistory(history, todaysContext()).output;

    // A whole run under the real date, left to finish.
    auto runToEnd = [&dir] {
        int status = 0;
        const pid_t child = startProgram(dir.work());
        return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    };
    // How long a whole run takes, to spread the kills over it.
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(runToEnd());
    const auto runTime = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(readFile(dir / "ZUNTMETA.PRN") == newOutput);

    std::mt19937 random(20261222);
    const auto spread = std::chrono::duration_cast<std::chrono::microseconds>(runTime * 3 / 2).count();
    std::uniform_int_distribution<long long> moment(0, spread);
    int runs = 0;
    int keptOld = 0;
    int gotNew = 0;
    int namedAtTheCommit = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (; runs < 200 && std::chrono::steady_clock::now() < deadline; ++runs) {
        writeFile(dir / "ZUNTMETA.PRN", oldOutput);
        const pid_t child = startProgram(dir.work());
        std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        const std::string output = readFile(dir / "ZUNTMETA.PRN");
        if (output == oldOutput) {
            ++keptOld;
        } else if (output == newOutput) {
            ++gotNew;
        } else {
            FAIL() << "run " << runs << " left an output of " << output.size() << " bytes";
        }
        // A killed run leaves nothing of its own: its file had no name yet,
        // or was already the output. Only a kill in the instant between
        // naming the complete new file and renaming it (the linkat call)
        // leaves it under its temporary name, which the next run past a
        // minute removes.
        for (const std::string& name : dir.listing()) {
            if (name == "ZUNTHIST.PRN" || name == "ZUNTMETA.PRN") {
                continue;
            }
            ASSERT_TRUE(isTemporaryName(name)) << "run " << runs << " left " << name;
            ASSERT_TRUE(readFile(dir / name) == newOutput) << "run " << runs << " left a partial " << name;
            fs::remove(dir / name);
            ++namedAtTheCommit;
        }
    }
    EXPECT_TRUE(runToEnd());
    EXPECT_TRUE(readFile(dir / "ZUNTMETA.PRN") == newOutput);
    RecordProperty("killed_runs", runs);
    std::cout << "kill -9: " << runs << " runs, " << keptOld << " kept the old output, " << gotNew
              << " had put the new one in place, " << namedAtTheCommit
              << " were killed between naming the new file and renaming it\n";
    EXPECT_GE(runs, 50);
}

// The system calls of a run under strace, one a line. The run keeps the
// real date, as the other runs under strace do: libfaketime, preloaded,
// opens files in /dev/shm named by the process's id, as many as stale ones
// of an earlier id left there make it, and so no two runs would open
// alike.
std::vector<std::string> tracedCalls(const Directory& dir, const std::string& options) {
    const fs::path log = dir.work().parent_path() / "strace.log";
    // LeakSanitizer cannot run under ptrace; the rest of a sanitized build can.
    const Outcome outcome =
        dir.runCommand("ASAN_OPTIONS=\"${ASAN_OPTIONS:-}:detect_leaks=0\" " + quoted(ZUNTCONV_STRACE) +
                       " -f -qq -o " + quoted(log.string()) + " " + options + " " + quoted(ZUNTCONV_BINARY));
    EXPECT_EQ(outcome.status, 0) << outcome.error;
    std::vector<std::string> calls;
    std::istringstream lines(readFile(log));
    for (std::string line; std::getline(lines, line);) {
        calls.push_back(line);
    }
    return calls;
}

// The order that makes the replacement safe, as the system calls show it:
// the new file is made without a name (or, where the file system cannot do
// that, with a name of the temporary form), flushed, named and renamed over
// the output, and the directory flushed after that; the output itself is
// never truncated.
TEST(Faults, SystemCallsFlushBeforeAndAfterTheRename) {
    if (std::string(ZUNTCONV_STRACE).empty()) {
        GTEST_SKIP() << "strace is not installed";
    }
    const std::string traced =
        "-e trace=open,openat,creat,fsync,fdatasync,link,linkat,rename,renameat,renameat2";
    auto result = [](const std::string& text) { return text.substr(text.rfind("= ") + 2); };
    auto has = [](const std::string& line, const std::string& part) {
        return line.find(part) != std::string::npos;
    };
    // The nameless file, then the named one that a refusal of O_TMPFILE
    // leaves.
    const int namelessOpen = namelessOpenOrdinal();
    ASSERT_GT(namelessOpen, 0);
    for (const bool nameless : {true, false}) {
        SCOPED_TRACE(nameless ? "nameless" : "named");
        Directory dir;
        writeFile(dir / "ZUNTHIST.PRN", historyOfSize(50000));
        writeFile(dir / "ZUNTMETA.PRN", previousOutput);
        const std::string refusal = "-e inject=openat:error=EOPNOTSUPP:when=" + std::to_string(namelessOpen);
        const std::vector<std::string> calls = tracedCalls(dir, traced + (nameless ? "" : " " + refusal));
        std::string tempFd;
        std::string dirFd;
        bool tempSynced = false;
        bool named = !nameless;
        bool renamed = false;
        bool dirSynced = false;
        for (const std::string& line : calls) {
            if (has(line, "ZUNTMETA.PRN")) {
                EXPECT_FALSE(has(line, "O_TRUNC")) << line;
            }
            if (has(line, "O_TMPFILE")) {
                EXPECT_EQ(has(line, "(INJECTED)"), !nameless) << line;
                tempFd = nameless ? result(line) : "";
            } else if (has(line, "open") && has(line, ".ZUNTMETA.PRN.")) {
                EXPECT_FALSE(nameless) << line;
                EXPECT_TRUE(has(line, "O_EXCL")) << line;
                EXPECT_TRUE(holdsTemporaryName(line)) << line;
                tempFd = result(line);
            } else if (!tempFd.empty() && has(line, "fsync(" + tempFd + ")") && !renamed) {
                EXPECT_TRUE(!nameless || !named) << "named before it was flushed";
                tempSynced = true;
            } else if (has(line, "linkat(")) {
                EXPECT_TRUE(holdsTemporaryName(line)) << line;
                named = has(line, " = 0");
            } else if (has(line, "rename") && has(line, "\"ZUNTMETA.PRN\"")) {
                EXPECT_TRUE(tempSynced) << "renamed before the new file was flushed";
                EXPECT_TRUE(named) << "renamed before it had a name";
                EXPECT_TRUE(holdsTemporaryName(line)) << line;
                renamed = has(line, " = 0");
            } else if (renamed && has(line, "open") && has(line, "O_DIRECTORY") && !has(line, "O_PATH")) {
                dirFd = result(line);
            } else if (!dirFd.empty() && has(line, "fsync(" + dirFd + ")")) {
                dirSynced = true;
            }
        }
        EXPECT_FALSE(tempFd.empty()) << "no temporary file was created";
        EXPECT_TRUE(tempSynced);
        EXPECT_TRUE(renamed);
        EXPECT_TRUE(dirSynced) << "the directory was not flushed after the rename";
        EXPECT_EQ(readFile(dir / "ZUNTMETA.PRN").substr(0, 12), "TestCo,1/15/");
        EXPECT_EQ(dir.listing(), (std::set<std::string>{"ZUNTHIST.PRN", "ZUNTMETA.PRN"}));
        ASSERT_GT(namelessOpen, 0);
    }
}

// Whether some process holds `path` open.
bool someProcessHolds(const fs::path& path) {
    std::error_code error;
    for (const auto& process : fs::directory_iterator("/proc", error)) {
        const std::string pid = process.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::error_code ignored;
        for (const auto& fd : fs::directory_iterator(process.path() / "fd", ignored)) {
            if (fs::read_symlink(fd.path(), ignored) == path) {
                return true;
            }
        }
    }
    return false;
}

// Faults that strace injects into the system calls, and changes to the
// history made while the run holds it open (strace holds the run still just
// after the history is opened).
TEST(Faults, InjectedFaultsAndAHistoryChangedWhileRead) {
    const std::string strace = ZUNTCONV_STRACE;
    if (strace.empty()) {
        GTEST_SKIP() << "strace is not installed";
    }
    const std::string history = historyOfSize(2000);
    const std::string newOutput = zuntconv::convertHistory(history, todaysContext()).output;
    const std::string changed =
        "zuntconv: ZUNTHIST.PRN: changed while it was being read; run again when it is complete\n";
    const std::string holdAfterOpening = "-e inject=fadvise64:delay_exit=2000000";
    const std::time_t hourAgo = std::time(nullptr) - 3600;
    struct InjectedCase {
        std::string name;
        std::string injection;                        // strace options
        std::function<void(const fs::path&)> change;  // done to the history once it is open
        int status;
        std::string message;
        bool newOutputInPlace;
    };
    const std::vector<InjectedCase> cases = {
        {"the directory's fsync fails",
         "-e inject=fsync:error=EIO:when=2",
         {},
         1,
         "zuntconv: ZUNTMETA.PRN: cannot make the replacement durable: Input/output error; the new output is "
         "in "
         "place\n",
         true},
        {"the file system cannot sync a directory", "-e inject=fsync:error=EINVAL:when=2", {}, 0, "", true},
        {"history appended to", holdAfterOpening,
         [](const fs::path& path) { std::ofstream(path, std::ios::binary | std::ios::app) << "3/3,x\r\n"; },
         1, changed, false},
        {"history truncated", holdAfterOpening, [](const fs::path& path) { fs::resize_file(path, 1000); }, 1,
         changed, false},
        {"history rewritten at the same size", holdAfterOpening,
         [&history](const fs::path& path) {
             std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
             file.seekp(static_cast<std::streamoff>(history.size() / 2));
             file << "x";
         },
         1, changed, false},
        {"history rewritten at the same size, its modification time set back", holdAfterOpening,
         [&history, hourAgo](const fs::path& path) {
             {
                 std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
                 file.seekp(static_cast<std::streamoff>(history.size() / 2));
                 file << "x";
             }
             setModified(path, hourAgo);  // as touch -d would
         },
         1, changed, false},
    };
    for (const InjectedCase& c : cases) {
        SCOPED_TRACE(c.name);
        Directory dir;
        writeFile(dir / "ZUNTHIST.PRN", history);
        setModified(dir / "ZUNTHIST.PRN", hourAgo);  // any change shows in the time
        writeFile(dir / "ZUNTMETA.PRN", previousOutput);
        // The real clock, so that file times are real too (see above).
        const std::string command = "ASAN_OPTIONS=\"${ASAN_OPTIONS:-}:detect_leaks=0\" " + strace +
                                    " -f -qq -o /dev/null " + c.injection + " " + quoted(ZUNTCONV_BINARY);
        auto run = std::async(std::launch::async, [&] { return dir.runCommand(command); });
        if (c.change) {
            const fs::path path = fs::canonical(dir / "ZUNTHIST.PRN");
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!someProcessHolds(path) && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            // Held open, the file's state may not be taken yet (that comes
            // just after the open), and a change before it goes unseen:
            // the change is made well into the two-second hold instead.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            c.change(path);
        }
        const Outcome outcome = run.get();
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_EQ(outcome.error, c.message);
        EXPECT_TRUE(readFile(dir / "ZUNTMETA.PRN") == (c.newOutputInPlace ? newOutput : previousOutput));
        EXPECT_EQ(dir.listing(), (std::set<std::string>{"ZUNTHIST.PRN", "ZUNTMETA.PRN"}));
    }
}

// A failing run whose standard error is a pipe nobody reads any more: the
// message cannot be written, and the exit status still says the run failed.
TEST(Faults, AClosedStandardErrorDoesNotHideTheFailure) {
    Directory dir;  // no history: the run fails
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    ::close(pipeEnds[0]);
    const pid_t child = ::fork();
    if (child == 0) {
        std::signal(SIGPIPE, SIG_DFL);
        ::dup2(pipeEnds[1], 2);
        if (::chdir(dir.work().c_str()) != 0) {
            _exit(127);
        }
        ::execl(ZUNTCONV_BINARY, ZUNTCONV_BINARY, static_cast<char*>(nullptr));
        _exit(127);
    }
    ::close(pipeEnds[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 1);
}

}  // namespace
