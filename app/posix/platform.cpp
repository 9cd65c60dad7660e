// SPDX-License-Identifier: MIT
// The POSIX side of the program: files, the directory, the local date and
// signals. Replacing the output keeps everything a plain overwrite would
// keep; the parts of that live in the other files of this folder.
#include <fcntl.h>
#include <sched.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform.hpp"
#include "posix/cleanup.hpp"
#include "posix/common.hpp"
#include "posix/identity.hpp"
#include "posix/inplace.hpp"
#include "posix/links.hpp"
#include "posix/metadata.hpp"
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

// Six letters or digits, as mkostemp uses.
std::string randomSuffix() {
    unsigned char bytes[posix::temporarySuffixLength] = {};
    if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
        // A clash is harmless (O_EXCL tries another name); only a long run
        // of them would be.
        static unsigned counter = 0;
        const auto seed = static_cast<unsigned>(::getpid()) * 2654435761U + ++counter * 40503U +
                          static_cast<unsigned>(std::time(nullptr));
        for (std::size_t i = 0; i < sizeof bytes; ++i) {
            bytes[i] = static_cast<unsigned char>(seed >> (i * 5));
        }
    }
    std::string suffix;
    for (unsigned char byte : bytes) {
        suffix += posix::temporaryLetters[byte % posix::temporaryLetters.size()];
    }
    return suffix;
}

// Makes a new name `prefix` + six random characters with `make` (which
// fails with the cause EEXIST where the name is taken); sets `name` to the
// name made, or clears it.
template <class Make>
std::optional<Failure> makeUniqueName(const std::string& prefix, std::string& name, Make&& make) {
    std::optional<Failure> failure;
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = prefix + randomSuffix();
        failure = make(name.c_str());
        if (!failure) {
            return std::nullopt;
        }
        if (failure->cause != EEXIST) {
            break;
        }
    }
    name.clear();  // not ours: never to be removed as ours
    return failure;
}

// Where the kernel cannot make a file without a name, or a nameless file
// could not be given one at the commit (no /proc), a named one is used.
bool namelessRefused(int error) {
    return error == EOPNOTSUPP || error == EISDIR || error == EINVAL || error == ENOENT;
}

Failure cannotReplace(const std::string& name, int error) {
    return fileFailure(name, "cannot replace: " + reason(error), error);
}

// Replacing by rename gives the file a new owner unless we are root or
// already its owner, and a sticky directory forbids it outright for another
// user's file: such a file is rewritten in place.
bool ownerSurvivesRename(const struct stat& status) {
    const uid_t self = ::geteuid();
    return self == 0 || status.st_uid == self;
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

OutputFile::~OutputFile() {
    discard();
}

void OutputFile::discard() {
    // Removed before it is closed: unlocked, it could pass for a leftover.
    if (!committed_ && !tempName_.empty()) {
        const posix::SignalBlock block;
        ::unlinkat(fd(directoryHandle_), tempName_.c_str(), 0);
        posix::disarmTemporaryRemoval();
        tempName_.clear();
    }
    closeHandle(handle_);
    closeHandle(inPlaceTarget_);
    closeHandle(directoryHandle_);
}

std::optional<Failure> OutputFile::begin(std::string_view fixedName, const InputFile& input) {
    if (auto failure = posix::resolveName(fixedName, name_)) {
        return failure;
    }
    posix::ResolvedName target;
    if (auto failure = posix::resolveLinks(name_, target)) {
        return failure;
    }
    // From here on everything is done within this directory: no name is
    // resolved again.
    directoryHandle_ = target.directory;
    targetBase_ = target.base;
    targetPath_ = target.path;
    linkOwner_ = target.linkOwner;
    const struct stat& status = target.status;
    if (target.exists) {
        if (auto failure = refuseTarget(status, input)) {
            return failure;
        }
    }
    directory_ = posix::directoryOf(targetPath_);
    if (target.exists && (!ownerSurvivesRename(status) || (linkOwner_ && !linkOwnerMayReplace(status)))) {
        return beginInPlace(status);
    }
    if (auto failure = createBeside(target.exists)) {
        if (target.exists && (failure->cause == EACCES || failure->cause == EPERM)) {
            return beginInPlace(status);  // the directory is closed to us, the file is not
        }
        return failure;
    }
    if (target.exists) {
        const std::string original = posix::pathWithin(fd(directoryHandle_), targetBase_, targetPath_);
        if (auto failure = posix::copyMetadata(fd(handle_), original, status, name_)) {
            discard();
            return failure;
        }
    }
    return std::nullopt;
}

// Anything but a regular file, the history itself, and a file the user may
// not write is left alone.
std::optional<Failure> OutputFile::refuseTarget(const struct stat& status, const InputFile& input) const {
    if (S_ISDIR(status.st_mode)) {
        return fileFailure(name_, reason(EISDIR));
    }
    if (!S_ISREG(status.st_mode)) {
        return fileFailure(name_, "not a regular file; refusing to replace it");
    }
    struct stat inputStatus {};
    if (::fstat(fd(input.handle_), &inputStatus) == 0 && inputStatus.st_dev == status.st_dev &&
        inputStatus.st_ino == status.st_ino) {
        return fileFailure(name_, "is the history file " + input.name() + " itself; refusing to replace it");
    }
    // Refused as opening it for writing would be, with the rights of the
    // link's owner where one led here. A read-only file system is left to
    // the temporary file, which reports it as before.
    {
        const posix::ActingAs identity(linkOwner_);
        if (!identity.acting()) {
            return linkOwnerFailure(EPERM);
        }
        if (::faccessat(fd(directoryHandle_), targetBase_.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) !=
                0 &&
            errno != EROFS) {
            return linkOwner_ ? linkOwnerFailure(errno) : fileFailure(name_, reason(errno));
        }
    }
    // Root keeps another user's output, which that user may read, only if
    // that user may read what goes into it: the history.
    if (::geteuid() == 0 && status.st_uid != 0) {
        const posix::ActingAs owner(status.st_uid);
        if (!owner.acting() ||
            ::faccessat(AT_FDCWD, posix::descriptorPath(fd(input.handle_)).c_str(), R_OK, AT_EACCESS) != 0) {
            return fileFailure(name_, "belongs to user " + std::to_string(status.st_uid) +
                                          ", who may not read the history file " + input.name() +
                                          "; refusing to write it as root");
        }
    }
    return std::nullopt;
}

// Whether the owner of the link that led to the output could replace it by
// rename: write and search its directory, and, in a sticky directory, own
// the file or the directory.
bool OutputFile::linkOwnerMayReplace(const struct stat& status) const {
    struct stat directory {};
    if (::fstat(fd(directoryHandle_), &directory) != 0) {
        return false;
    }
    const posix::ActingAs identity(linkOwner_);
    return identity.acting() && ::faccessat(fd(directoryHandle_), ".", W_OK | X_OK, AT_EACCESS) == 0 &&
           ((directory.st_mode & S_ISVTX) == 0 || status.st_uid == *linkOwner_ ||
            directory.st_uid == *linkOwner_);
}

Failure OutputFile::linkOwnerFailure(int error) const {
    return posix::linkOwnerFailure(name_, *linkOwner_, error);
}

std::optional<Failure> OutputFile::createBeside(bool replacing) {
    // A replacement starts closed to everyone and takes the old file's
    // permissions before a byte is written; a new output is created as any
    // new file is (umask, the directory's default ACL and group).
    const mode_t mode = replacing ? 0600 : 0666;
    const posix::SignalBlock block;
    // Nameless until the commit: whatever ends the run before then, even
    // kill -9 or a power cut, leaves nothing in the directory.
    auto failure = createNameless(mode);
    if (failure && namelessRefused(failure->cause)) {
        failure = createNamed(mode);
    }
    if (failure) {
        return failure;
    }
    // Held until the file is renamed or removed: a later run must not take
    // a named one for a killed run's leftover. Where the file system has no
    // locks, no later run can take the lock either, so it never removes it.
    posix::lockAsInUse(fd(handle_));
    return std::nullopt;
}

Failure OutputFile::cannotCreateBeside(int error) const {
    return fileFailure(
        name_,
        "cannot create a temporary file in " + posix::openableDirectory(directory_) + ": " + reason(error),
        error);
}

// A file in the target's directory that has no name until nameTemporary
// gives it one.
std::optional<Failure> OutputFile::createNameless(mode_t mode) {
    const int file = ::openat(fd(directoryHandle_), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
    if (file < 0) {
        return cannotCreateBeside(errno);
    }
    const std::string self = posix::descriptorPath(file);
    if (::access(self.c_str(), F_OK) != 0) {
        ::close(file);
        return cannotCreateBeside(ENOENT);
    }
    handle_ = file;
    return std::nullopt;
}

// A file under a temporary name beside the target, recorded for the signal
// handlers (call with the signals blocked).
std::optional<Failure> OutputFile::createNamed(mode_t mode) {
    const int directory = fd(directoryHandle_);
    int file = -1;
    if (auto failure = makeUniqueName(
            posix::temporaryPrefix(targetBase_), tempName_, [&](const char* name) -> std::optional<Failure> {
                file = ::openat(directory, name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
                return file < 0 ? std::optional<Failure>(cannotCreateBeside(errno)) : std::nullopt;
            })) {
        return failure;
    }
    if (!posix::armTemporaryRemoval(directory, tempName_.c_str())) {
        ::unlinkat(directory, tempName_.c_str(), 0);
        tempName_.clear();
        ::close(file);
        return cannotCreateBeside(ENAMETOOLONG);
    }
    handle_ = file;
    return std::nullopt;
}

// Gives the nameless file its temporary name beside the output, just before
// it is renamed over it.
std::optional<Failure> OutputFile::nameTemporary() {
    if (!tempName_.empty()) {
        return std::nullopt;
    }
    const std::string self = posix::descriptorPath(fd(handle_));
    if (auto failure = makeUniqueName(
            posix::temporaryPrefix(targetBase_), tempName_, [&](const char* name) -> std::optional<Failure> {
                if (::linkat(AT_FDCWD, self.c_str(), fd(directoryHandle_), name, AT_SYMLINK_FOLLOW) != 0) {
                    return cannotReplace(name_, errno);
                }
                return std::nullopt;
            })) {
        return failure;
    }
    if (!posix::armTemporaryRemoval(fd(directoryHandle_), tempName_.c_str())) {
        ::unlinkat(fd(directoryHandle_), tempName_.c_str(), 0);
        tempName_.clear();
        return cannotReplace(name_, ENAMETOOLONG);
    }
    return std::nullopt;
}

std::optional<Failure> OutputFile::beginInPlace(const struct stat& status) {
    // Non-blocking: a FIFO put in its place must not hold the run before
    // the check below tells it from the file that was judged.
    int target = -1;
    {
        const posix::ActingAs identity(linkOwner_);
        if (!identity.acting()) {
            return linkOwnerFailure(EPERM);
        }
        target = ::openat(fd(directoryHandle_), targetBase_.c_str(),
                          O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (target < 0) {
            return linkOwner_ ? linkOwnerFailure(errno) : fileFailure(name_, reason(errno));
        }
    }
    inPlaceTarget_ = target;
    if (::fstat(target, &inPlaceOpened_) != 0 || inPlaceOpened_.st_dev != status.st_dev ||
        inPlaceOpened_.st_ino != status.st_ino) {
        return fileFailure(name_, "changed while it was being opened; run again");
    }
    temporaryDirectory_ = posix::temporaryDirectory();
    int file = -1;
    if (auto failure = posix::createNamelessTemporary(temporaryDirectory_, name_, file)) {
        return failure;
    }
    handle_ = file;
    return std::nullopt;
}

std::optional<Failure> OutputFile::write(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd(handle_), bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (inPlaceTarget_ >= 0) {
                // The conversion goes to the temporary copy: the output is untouched.
                return posix::temporaryCopyFailure(temporaryDirectory_, name_, "write", errno);
            }
            return fileFailure(name_, "cannot write: " + reason(errno), errno);
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return std::nullopt;
}

std::optional<Failure> OutputFile::commit() {
    if (inPlaceTarget_ >= 0) {
        return commitInPlace();
    }
    if (::fsync(fd(handle_)) != 0) {
        return fileFailure(name_, "cannot write: " + reason(errno));
    }
    {
        posix::SignalBlock block;
        if (auto failure = nameTemporary()) {
            return failure;
        }
        if (::renameat(fd(directoryHandle_), tempName_.c_str(), fd(directoryHandle_), targetBase_.c_str()) !=
            0) {
            return cannotReplace(name_, errno);
        }
        block.holdToTheEnd();
        committed_ = true;
        posix::disarmTemporaryRemoval();
    }
    // Closed only now: its lock kept other runs off it until the rename.
    const int file = fd(handle_);
    handle_ = -1;
    if (::close(file) != 0) {
        return fileFailure(
            name_, "cannot make the replacement durable: " + reason(errno) + "; the new output is in place");
    }
    if (auto failure = syncDirectory()) {
        return failure;
    }
    posix::removeLeftovers(fd(directoryHandle_), targetBase_);
    return std::nullopt;
}

// Makes the rename itself durable. A file system that cannot sync a
// directory has still replaced the file; a directory we may not read
// cannot be synced by us at all.
std::optional<Failure> OutputFile::syncDirectory() {
    const int dir = ::openat(fd(directoryHandle_), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        return std::nullopt;
    }
    const int error = ::fsync(dir) == 0 ? 0 : errno;
    ::close(dir);
    if (error != 0 && error != EINVAL && error != EROFS) {
        return fileFailure(
            name_, "cannot make the replacement durable: " + reason(error) + "; the new output is in place");
    }
    return std::nullopt;
}

// The rewrite cannot be undone once begun; all that can fail is checked
// first: that the output is still the file we opened, unchanged, under its
// name, and that the space for the new content is there.
std::optional<Failure> OutputFile::commitInPlace() {
    const int target = fd(inPlaceTarget_);
    // Another run rewriting the same output is waited for, and then shows
    // as a change below: from here to the last byte it is ours alone.
    posix::lockForRewrite(target);
    struct stat named {};
    struct stat now {};
    if (::fstatat(fd(directoryHandle_), targetBase_.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        ::fstat(target, &now) != 0 || named.st_dev != now.st_dev || named.st_ino != now.st_ino ||
        !posix::unchangedSince(inPlaceOpened_, now)) {
        return fileFailure(name_, "was moved or changed while the history was converted; run again");
    }
    const off_t length = ::lseek(fd(handle_), 0, SEEK_END);
    if (length < 0) {
        return posix::temporaryCopyFailure(temporaryDirectory_, name_, "write", errno);
    }
    std::optional<Failure> failure;
    {
        // Held before the reservation, which may grow the output: a signal
        // then waits for the reservation's end. If that fails, the output
        // is as it was and the signal ends the run; past it an interruption
        // would leave the output half rewritten, and the run goes on to its
        // end whatever comes.
        posix::SignalBlock block;
        if (auto unreserved = posix::reserveSpace(target, now.st_size, length, name_)) {
            return unreserved;
        }
        block.holdToTheEnd();
        failure = posix::rewriteInPlace(fd(handle_), target, name_, temporaryDirectory_);
        inPlaceTarget_ = -1;
        if (::close(target) != 0 && !failure) {
            failure = posix::partlyRewritten(name_, errno);
        }
    }
    closeHandle(handle_);
    committed_ = true;
    if (failure) {
        return failure;
    }
    posix::removeLeftovers(fd(directoryHandle_), targetBase_);
    return std::nullopt;
}

}  // namespace zuntconv::platform
