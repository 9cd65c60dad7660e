// SPDX-License-Identifier: MIT
// The POSIX side of the program: the process, the history file and the
// local date. The output's replacement is in output_file.cpp, its parts in
// the other files of this folder.
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "platform.hpp"
#include "posix/common.hpp"
#include "posix/identity.hpp"
#include "posix/links.hpp"
#include "posix/names.hpp"
#include "posix/signals.hpp"

namespace zuntconv::platform {

namespace {

using posix::reason;

int fd(std::intptr_t handle) {
    return static_cast<int>(handle);
}

void closeHandle(std::intptr_t& handle) {
    if (handle >= 0) {
        ::close(fd(handle));
        handle = -1;
    }
}

// As many times as the walk to the history is tried: a component that is
// being swapped fails it for a moment.
constexpr int historyWalks = 3;

// Opens the file `resolved` found for reading, never by another name: the
// directory entry is taken without opening the file (O_PATH, so that no
// FIFO is opened before it is judged), checked to be the file the walk
// found, and only then opened, through the descriptor. A FIFO or device of
// another user is refused: it could hold the run, or do anything, once
// opened. Without /proc, the entry is opened within its directory.
std::optional<Failure> openFound(const std::string& name, const posix::ResolvedName& resolved, int& file) {
    const struct stat& found = resolved.status;
    const bool special = S_ISFIFO(found.st_mode) || S_ISCHR(found.st_mode) || S_ISBLK(found.st_mode);
    if (special && found.st_uid != 0) {
        return fileFailure(name, "a FIFO or device owned by another user (user " +
                                     std::to_string(found.st_uid) + "); refusing to read it as root");
    }
    const posix::ActingAs identity(resolved.linkOwner);
    auto failure = [&](int error) {
        return resolved.linkOwner ? posix::linkOwnerFailure(name, *resolved.linkOwner, error)
                                  : fileFailure(name, reason(error), error);
    };
    if (!identity.acting()) {
        return failure(EPERM);
    }
    const int entry = ::openat(resolved.directory, resolved.base.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (entry < 0) {
        return failure(errno);
    }
    struct stat status {};
    if (::fstat(entry, &status) != 0 || status.st_dev != found.st_dev || status.st_ino != found.st_ino ||
        (status.st_mode & S_IFMT) != (found.st_mode & S_IFMT)) {
        ::close(entry);
        return fileFailure(name, "changed while it was being opened; run again");
    }
    const std::string self = posix::descriptorPath(entry);
    const bool proc = ::access(self.c_str(), F_OK) == 0;
    file = proc ? ::open(self.c_str(), O_RDONLY | O_CLOEXEC)
                : ::openat(resolved.directory, resolved.base.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    const int openError = errno;
    ::close(entry);
    if (file < 0) {
        return openError == ELOOP ? fileFailure(name, "changed while it was being opened; run again")
                                  : failure(openError);
    }
    return std::nullopt;
}

// As root, the history is found one component at a time (links), and
// opened as found. A walk that fails is tried again a few times, and its
// failure then reported in open()'s words; the name is never opened by
// itself.
std::optional<Failure> openAsRoot(const std::string& name, posix::ResolvedName& resolved, int& file) {
    std::optional<Failure> failure;
    for (int walk = 0; walk < historyWalks; ++walk) {
        failure = posix::resolveLinks(name, resolved);
        if (!failure || resolved.refused || resolved.linkOwner) {
            break;
        }
    }
    if (failure) {
        return resolved.refused || resolved.linkOwner
                   ? failure
                   : std::optional<Failure>(fileFailure(name, reason(failure->cause), failure->cause));
    }
    auto opened = resolved.exists ? openFound(name, resolved, file)
                                  : std::optional<Failure>(fileFailure(name, reason(ENOENT), ENOENT));
    ::close(resolved.directory);
    resolved.directory = -1;
    return opened;
}

}  // namespace

void prepareProcess() {
    // A standard descriptor closed by whoever started us would be reused by
    // the next file we open, and the failure message written into it.
    for (int standard = STDIN_FILENO; standard <= STDERR_FILENO; ++standard) {
        if (::fcntl(standard, F_GETFD) < 0 && errno == EBADF) {
            static_cast<void>(::open("/dev/null", O_RDWR));  // takes the lowest free descriptor
        }
    }
    posix::installSignalHandlers();
}

void reportFailure(std::string_view text) {
    // Whatever standard error is, the exit status must tell the failure:
    // a closed pipe makes the write fail instead of ending the process.
    const posix::SigpipeIgnored ignored;
    while (!text.empty()) {
        const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

unsigned usableCores() {
#if defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        return static_cast<unsigned>(CPU_COUNT(&set));
    }
#endif
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<unsigned>(online) : 1;
}

std::optional<Failure> readLocalDate(LocalDate& date) {
    ::tzset();
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (now == static_cast<std::time_t>(-1) || ::localtime_r(&now, &local) == nullptr) {
        return Failure{"", 0, "cannot read the local date: " + reason(errno)};
    }
    date = LocalDate{static_cast<long long>(local.tm_year) + 1900, local.tm_mon + 1};
    return std::nullopt;
}

InputFile::~InputFile() {
    closeHandle(handle_);
}

std::optional<Failure> InputFile::open(std::string_view fixedName) {
    if (auto failure = posix::resolveName(fixedName, name_)) {
        return failure;
    }
    posix::ResolvedName resolved;
    int file = -1;
    if (::geteuid() == 0) {
        if (auto failure = openAsRoot(name_, resolved, file)) {
            return failure;
        }
    } else {
        file = ::open(name_.c_str(), O_RDONLY | O_CLOEXEC);
        if (file < 0) {
            return fileFailure(name_, reason(errno));
        }
    }
    handle_ = file;
    struct stat status {};
    if (::fstat(file, &status) != 0) {
        return fileFailure(name_, reason(errno));
    }
    if (resolved.exists &&
        (status.st_dev != resolved.status.st_dev || status.st_ino != resolved.status.st_ino)) {
        return fileFailure(name_, "changed while it was being opened; run again");
    }
    if (S_ISDIR(status.st_mode)) {
        return fileFailure(name_, reason(EISDIR));
    }
    regular_ = S_ISREG(status.st_mode);
    openedSize_ = status.st_size;
    openedSeconds_ = status.st_mtim.tv_sec;
    openedNanoseconds_ = status.st_mtim.tv_nsec;
    openedChangeSeconds_ = status.st_ctim.tv_sec;
    openedChangeNanoseconds_ = status.st_ctim.tv_nsec;
    static_cast<void>(::posix_fadvise(file, 0, 0, POSIX_FADV_SEQUENTIAL));  // a hint only
    return std::nullopt;
}

std::optional<Failure> InputFile::read(char* data, std::size_t size, std::size_t& got) {
    for (;;) {
        const ssize_t n = ::read(fd(handle_), data, size);
        if (n > 0 || (n == 0 && !regular_)) {
            got = static_cast<std::size_t>(n);
            return std::nullopt;
        }
        if (n == 0) {
            got = 0;
            struct stat status {};
            if (::fstat(fd(handle_), &status) != 0) {
                return fileFailure(name_, "cannot read: " + reason(errno));
            }
            // The status change time too: touch can set the modification
            // time back, but nothing sets that one.
            if (status.st_size != openedSize_ || status.st_mtim.tv_sec != openedSeconds_ ||
                status.st_mtim.tv_nsec != openedNanoseconds_ ||
                status.st_ctim.tv_sec != openedChangeSeconds_ ||
                status.st_ctim.tv_nsec != openedChangeNanoseconds_) {
                return fileFailure(name_, "changed while it was being read; run again when it is complete");
            }
            return std::nullopt;
        }
        if (errno != EINTR) {
            return fileFailure(name_, "cannot read: " + reason(errno));
        }
    }
}

}  // namespace zuntconv::platform
