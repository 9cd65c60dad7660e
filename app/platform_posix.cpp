// SPDX-License-Identifier: MIT
// The POSIX side of the program: files, the directory, the local date and
// signals.
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "platform.hpp"

namespace zuntconv::platform {

namespace {

// Reads the input through a descriptor and replaces the output in a single rename.
// OutputFile::begin creates a temporary beside the target, write fills it, and commit syncs it and
// renames it over the target; discard, which the destructor also runs, removes it if commit did
// not succeed. signalTempPath and signalTempArmed let the signal handler do the same removal, so
// prepareProcess has to run before begin. Errors come back as an optional Failure, empty on
// success.
constexpr int fatalSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};

// The temporary output's path, for the signal handler: set and cleared only
// while those signals are blocked.
char signalTempPath[PATH_MAX + 32];
// Non-zero while signalTempPath names a file to remove. There is one slot for the whole process,
// so a second OutputFile begun before the first is finished would take over the first one's
// cleanup on a signal.
volatile std::sig_atomic_t signalTempArmed = 0;

// Runs at an arbitrary point of the program, so it calls only functions that are
// async-signal-safe: no allocation, no stdio, no std::string.
extern "C" void onFatalSignal(int signal) {
    if (signalTempArmed != 0) {
        ::unlink(signalTempPath);
    }
    // The handler was installed with SA_RESETHAND: the signal, raised again,
    // is delivered with its default action when the handler returns.
    std::raise(signal);
}

// Blocks the fatal signals for the life of the object, so that the
// temporary file and the handler's record of it change together.
class SignalBlock {
public:
    SignalBlock() {
        sigset_t set;
        sigemptyset(&set);
        for (int signal : fatalSignals) {
            sigaddset(&set, signal);
        }
        sigprocmask(SIG_BLOCK, &set, &previous_);
    }
    SignalBlock(const SignalBlock&) = delete;
    SignalBlock& operator=(const SignalBlock&) = delete;
    // Restores the earlier mask instead of unblocking the list, so signals that were already
    // blocked stay blocked. One that arrived meanwhile is delivered here.
    ~SignalBlock() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }

private:
    sigset_t previous_{};
};

std::string reason(int error) {
    return std::strerror(error);
}

Failure fileFailure(const std::string& file, std::string message) {
    return Failure{file, 0, std::move(message)};
}

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    // The sizes must be compared first: std::equal reads as many characters of `b` as `a` has.
    // Only A to Z are folded, whatever the locale; bytes of UTF-8 letters must match exactly.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

// The name under which `fixedName` is found in the current directory: the
// name itself if it exists, else its one variant in another case, else the
// name itself (to be created, or reported missing).
std::optional<Failure> resolveName(std::string_view fixedName, std::string& name) {
    name = std::string(fixedName);
    struct stat status {};
    // lstat, not stat, so that a dangling symbolic link counts as existing. Errors other than
    // ENOENT are left for the caller's own call on the name to report.
    if (::lstat(name.c_str(), &status) == 0 || errno != ENOENT) {
        return std::nullopt;
    }
    DIR* directory = ::opendir(".");
    if (directory == nullptr) {
        return fileFailure(name, "cannot read the current directory: " + reason(errno));
    }
    std::vector<std::string> matches;
    errno = 0;
    while (const dirent* entry = ::readdir(directory)) {
        if (equalsIgnoringAsciiCase(entry->d_name, fixedName)) {
            matches.emplace_back(entry->d_name);
        }
        // readdir returns null both at the end and on an error, and only errno tells them apart.
        // It is cleared before each call because the loop body may have set it.
        errno = 0;
    }
    const int readError = errno;
    ::closedir(directory);
    if (readError != 0) {
        return fileFailure(name, "cannot read the current directory: " + reason(readError));
    }
    if (matches.size() > 1) {
        // readdir gives no fixed order; sorting keeps the message the same from run to run.
        std::sort(matches.begin(), matches.end());
        std::string list;
        for (const std::string& match : matches) {
            list += (list.empty() ? "" : ", ") + match;
        }
        return fileFailure(name, "several files match this name ignoring case: " + list);
    }
    if (matches.size() == 1) {
        name = matches.front();
    }
    return std::nullopt;
}

int fd(std::intptr_t handle) {
    return static_cast<int>(handle);
}

}  // namespace

void prepareProcess() {
    // A file-size limit must show up as a failed write, not end the program.
    std::signal(SIGXFSZ, SIG_IGN);
    for (int signal : fatalSignals) {
        struct sigaction current {};
        sigaction(signal, nullptr, &current);
        if (current.sa_handler == SIG_IGN) {
            continue;  // ignored by whoever started us (nohup, say): keep it so
        }
        struct sigaction action {};
        action.sa_handler = onFatalSignal;
        action.sa_flags = static_cast<int>(SA_RESETHAND);
        // Holds back other signals while the handler runs, so a second one cannot cut in between
        // the removal and the raise.
        sigfillset(&action.sa_mask);
        sigaction(signal, &action, nullptr);
    }
}

void reportFailure(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
}

unsigned usableCores() {
#if defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    // Counts the CPUs this process may run on, which can be fewer than are online, under taskset
    // for example. If the call fails, the online count below is used.
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        return static_cast<unsigned>(CPU_COUNT(&set));
    }
#endif
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<unsigned>(online) : 1;
}

DateContext localDateContext() {
    ::tzset();
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    // tm_mon counts from 0 and tm_year from 1900: March 2024 is 2 and 124, which gives month 3 and
    // year 24.
    return DateContext{local.tm_mon + 1, (local.tm_year + 1900) % 100};
}

InputFile::~InputFile() {
    if (handle_ >= 0) {
        ::close(fd(handle_));
    }
}

std::optional<Failure> InputFile::open(std::string_view fixedName) {
    if (auto failure = resolveName(fixedName, name_)) {
        return failure;
    }
    const int file = ::open(name_.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) {
        return fileFailure(name_, reason(errno));
    }
    // Stored before the checks below, so that the destructor closes the descriptor when one of
    // them fails.
    handle_ = file;
    struct stat status {};
    if (::fstat(file, &status) != 0) {
        return fileFailure(name_, reason(errno));
    }
    // Opening a directory read-only succeeds, so it has to be turned away here and not at the
    // first read.
    if (S_ISDIR(status.st_mode)) {
        return fileFailure(name_, reason(EISDIR));
    }
    ::posix_fadvise(file, 0, 0, POSIX_FADV_SEQUENTIAL);
    return std::nullopt;
}

std::optional<Failure> InputFile::read(char* data, std::size_t size, std::size_t& got) {
    for (;;) {
        const ssize_t n = ::read(fd(handle_), data, size);
        if (n >= 0) {
            // May be less than `size`; 0 means the end of the file. On failure `got` is left as it
            // was.
            got = static_cast<std::size_t>(n);
            return std::nullopt;
        }
        if (errno != EINTR) {
            return fileFailure(name_, "cannot read: " + reason(errno));
        }
    }
}

OutputFile::~OutputFile() {
    discard();
}

void OutputFile::discard() {
    if (handle_ >= 0) {
        ::close(fd(handle_));
        handle_ = -1;
    }
    // A committed output keeps its tempPath_, but that name has been renamed away, so committed_
    // must stop the removal. Clearing the path makes a second call do nothing.
    if (!committed_ && !tempPath_.empty()) {
        const SignalBlock block;
        ::unlink(tempPath_.c_str());
        signalTempArmed = 0;
        tempPath_.clear();
    }
}

std::optional<Failure> OutputFile::begin(std::string_view fixedName, const InputFile& input) {
    if (auto failure = resolveName(fixedName, name_)) {
        return failure;
    }
    targetPath_ = name_;
    struct stat status {};
    bool exists = true;
    if (::lstat(name_.c_str(), &status) != 0) {
        if (errno != ENOENT) {
            return fileFailure(name_, reason(errno));
        }
        exists = false;
    } else if (S_ISLNK(status.st_mode)) {
        // Replace the file the link finally points to, so the link keeps working.
        char* real = ::realpath(name_.c_str(), nullptr);
        if (real == nullptr) {
            return fileFailure(name_, "cannot follow the symbolic link: " + reason(errno));
        }
        targetPath_ = real;
        std::free(real);
        if (::stat(targetPath_.c_str(), &status) != 0) {
            return fileFailure(name_, reason(errno));
        }
    }

    mode_t mode = 0;
    if (exists) {
        if (S_ISDIR(status.st_mode)) {
            return fileFailure(name_, reason(EISDIR));
        }
        if (!S_ISREG(status.st_mode)) {
            return fileFailure(name_, "not a regular file; refusing to replace it");
        }
        struct stat inputStatus {};
        // Device and inode identify the file itself, so this also catches the input reached
        // through a hard link or a symbolic link. `input` must be open by now.
        if (::fstat(fd(input.handle_), &inputStatus) == 0 && inputStatus.st_dev == status.st_dev &&
            inputStatus.st_ino == status.st_ino) {
            return fileFailure(name_,
                               "is the history file " + input.name() + " itself; refusing to replace it");
        }
        mode = status.st_mode & 07777;
    } else {
        // The mask can only be read by setting it, hence the two calls. A mask of 022 gives a new
        // file mode 0644.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }

    const std::size_t slash = targetPath_.rfind('/');
    directory_ = slash == std::string::npos ? "" : targetPath_.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? targetPath_ : targetPath_.substr(slash + 1);
    // Kept in the target's directory because rename cannot cross file systems: "/data/out.txt"
    // gives "/data/.out.txt.XXXXXX".
    std::string path = directory_ + "." + base + ".XXXXXX";
    // The handler's buffer must also hold the final zero. With a PATH_MAX of 4096 it has 4128
    // bytes, so the longest path accepted is 4127.
    if (path.size() >= sizeof signalTempPath) {
        return fileFailure(name_, reason(ENAMETOOLONG));
    }
    {
        // A signal between creating the file and arming the handler would leave the file behind.
        const SignalBlock block;
        const int file = ::mkostemp(path.data(), O_CLOEXEC);
        if (file < 0) {
            return fileFailure(name_, "cannot create a temporary file in " +
                                          (directory_.empty() ? std::string(".") : directory_) + ": " +
                                          reason(errno));
        }
        handle_ = file;
        tempPath_ = path;
        std::memcpy(signalTempPath, path.c_str(), path.size() + 1);
        signalTempArmed = 1;
    }

    if (exists && (status.st_uid != ::geteuid() || status.st_gid != ::getegid())) {
        // Keep the owner where we may; where we may not, the file is ours.
        if (::fchown(fd(handle_), status.st_uid, status.st_gid) != 0) {
            (void)::fchown(fd(handle_), static_cast<uid_t>(-1), status.st_gid);
        }
    }
    // Comes after the change of owner, which can clear the set-user-ID and set-group-ID bits.
    // mkostemp made the file with mode 0600, so a mode must be set for new outputs too.
    if (::fchmod(fd(handle_), mode) != 0) {
        return fileFailure(name_, "cannot set the permissions: " + reason(errno));
    }
    return std::nullopt;
}

std::optional<Failure> OutputFile::write(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd(handle_), bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fileFailure(name_, "cannot write: " + reason(errno));
        }
        // A write may take only part of the bytes; the loop goes on with the rest.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return std::nullopt;
}

std::optional<Failure> OutputFile::commit() {
    // The data must reach the disk before the rename, or a power cut could leave the new name on
    // an incomplete file.
    if (::fsync(fd(handle_)) != 0) {
        return fileFailure(name_, "cannot write: " + reason(errno));
    }
    const int file = fd(handle_);
    // Given up before the close, whose failure must not lead discard to close the same number
    // again.
    handle_ = -1;
    if (::close(file) != 0) {
        return fileFailure(name_, "cannot write: " + reason(errno));
    }
    {
        const SignalBlock block;
        // On failure committed_ stays false and the handler stays armed, so discard still removes
        // the temporary.
        if (::rename(tempPath_.c_str(), targetPath_.c_str()) != 0) {
            return fileFailure(name_, "cannot replace: " + reason(errno));
        }
        committed_ = true;
        signalTempArmed = 0;
    }
    // Make the rename itself durable; a file system that cannot sync a
    // directory has still replaced the file.
    const int dir = ::open(directory_.empty() ? "." : directory_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return std::nullopt;
}

}  // namespace zuntconv::platform
