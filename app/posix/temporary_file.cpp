// SPDX-License-Identifier: MIT
#include "posix/temporary_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>

#include "posix/common.hpp"
#include "posix/signals.hpp"

namespace zuntconv::platform::posix {

namespace {

// A named temporary file's name: ".BASE.zuntconv-" and six characters of
// `nameLetters`, mkostemp's alphabet. No other program's files have this
// form, so removeLeftovers may take every file of it for one of ours.
constexpr std::string_view nameLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t suffixLength = 6;

std::string namePrefix(const std::string& base) {
    return "." + base + ".zuntconv-";
}

bool isTemporaryName(std::string_view name, const std::string& base) {
    const std::string prefix = namePrefix(base);
    if (name.size() != prefix.size() + suffixLength || name.substr(0, prefix.size()) != prefix) {
        return false;
    }
    return name.substr(prefix.size()).find_first_not_of(nameLetters) == std::string_view::npos;
}

std::string randomSuffix() {
    unsigned char bytes[suffixLength] = {};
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
        suffix += nameLetters[byte % nameLetters.size()];
    }
    return suffix;
}

// Makes a new name of the output `base`'s form with `make` (which fails
// with the cause EEXIST where the name is taken); sets `name` to the name
// made, or clears it.
template <class Make>
std::optional<Failure> makeUniqueName(const std::string& base, std::string& name, Make&& make) {
    std::optional<Failure> failure;
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = namePrefix(base) + randomSuffix();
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

// The temporary file that has a name now, for the signal handlers: set and
// cleared only while the signals are blocked. A handler may run on another
// thread, hence the atomic flag (lock-free, so usable in a handler).
char armedPath[PATH_MAX + 32];
int armedDirectory = AT_FDCWD;  // what armedPath is relative to
std::atomic<bool> armed = false;
static_assert(std::atomic<bool>::is_always_lock_free);

// Records `path` within `directory` (a descriptor, or AT_FDCWD) for the
// handlers; false, and nothing recorded, when it is too long to record.
bool arm(int directory, const char* path) {
    const std::size_t size = std::strlen(path) + 1;
    if (size > sizeof armedPath) {
        return false;
    }
    std::memcpy(armedPath, path, size);
    armedDirectory = directory;
    armed.store(true);
    return true;
}

void disarm() {
    armed.store(false);
}

// Marks `file` as in use by this run: an exclusive lock that the kernel
// drops when the file is closed or the process dies. Best effort: a file
// system without locks leaves it unmarked.
void lockAsInUse(int file) {
    static_cast<void>(::flock(file, LOCK_EX | LOCK_NB));
}

constexpr std::time_t leftoverAge = 60;  // seconds

// Removes `name` if it is a leftover: a regular file, unlocked, old enough,
// and still the file we looked at when it is unlinked.
void removeIfLeftover(int directory, const char* name, std::time_t now) {
    // Only regular files are opened at all: opening a device can do things.
    struct stat named {};
    if (::fstatat(directory, name, &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(named.st_mode)) {
        return;
    }
    const int file = ::openat(directory, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (file < 0) {
        return;
    }
    struct stat status {};
    struct stat again {};
    if (::flock(file, LOCK_EX | LOCK_NB) == 0 && ::fstat(file, &status) == 0 && S_ISREG(status.st_mode) &&
        now - status.st_mtime > leftoverAge && ::fstatat(directory, name, &again, AT_SYMLINK_NOFOLLOW) == 0 &&
        again.st_dev == status.st_dev && again.st_ino == status.st_ino) {
        // Nothing to do if this fails: the file stays, as before.
        static_cast<void>(::unlinkat(directory, name, 0));
    }
    ::close(file);
}

// The copy's directory: $TMPDIR, or /tmp.
std::string copyDirectory() {
    const char* tmpdir = std::getenv("TMPDIR");
    return tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
}

}  // namespace

std::optional<Failure> TemporaryFile::createBeside(int directory, const std::string& base,
                                                   const std::string& path, bool replacing) {
    directory_ = directory;
    base_ = base;
    directoryName_ = openableDirectory(directoryOf(path));
    // A replacement starts closed to everyone and takes the old file's
    // permissions before a byte is written; a new output is created as any
    // new file is (umask, the directory's default ACL and group).
    const mode_t mode = replacing ? 0600 : 0666;
    const SignalBlock block;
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
    lockAsInUse(file_);
    return std::nullopt;
}

// A file in the output's directory that has no name until giveName gives
// it one.
std::optional<Failure> TemporaryFile::createNameless(mode_t mode) {
    const int file = ::openat(directory_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
    if (file < 0) {
        return cannotCreate(errno);
    }
    const std::string self = descriptorPath(file);
    if (::access(self.c_str(), F_OK) != 0) {
        ::close(file);
        return cannotCreate(ENOENT);
    }
    file_ = file;
    return std::nullopt;
}

// A file under a temporary name beside the output, recorded for the signal
// handlers (call with the signals blocked).
std::optional<Failure> TemporaryFile::createNamed(mode_t mode) {
    int file = -1;
    if (auto failure = makeUniqueName(base_, named_, [&](const char* name) -> std::optional<Failure> {
            file = ::openat(directory_, name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
            return file < 0 ? std::optional<Failure>(cannotCreate(errno)) : std::nullopt;
        })) {
        return failure;
    }
    if (!arm(directory_, named_.c_str())) {
        ::unlinkat(directory_, named_.c_str(), 0);
        named_.clear();
        ::close(file);
        return cannotCreate(ENAMETOOLONG);
    }
    file_ = file;
    return std::nullopt;
}

std::optional<Failure> TemporaryFile::createCopy() {
    directoryName_ = copyDirectory();
    int file = ::open(directoryName_.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (file < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        // No O_TMPFILE here: a named file, unlinked as soon as it exists
        // (and by the signal handlers if a signal comes first).
        std::string path = directoryName_ + "/.zuntconv.XXXXXX";
        const SignalBlock block;
        file = ::mkostemp(path.data(), O_CLOEXEC);
        if (file >= 0) {
            const int error = !arm(AT_FDCWD, path.c_str())  ? ENAMETOOLONG
                              : ::unlink(path.c_str()) != 0 ? errno
                                                            : 0;
            disarm();
            if (error != 0) {
                static_cast<void>(::unlink(path.c_str()));
                ::close(file);
                return copyFailure("create", error);
            }
        }
    }
    if (file < 0) {
        return copyFailure("create", errno);
    }
    file_ = file;
    return std::nullopt;
}

Failure TemporaryFile::copyFailure(const char* doing, int error) const {
    return fileFailure(
        directoryName_,
        std::string("cannot ") + doing + " the temporary copy of " + name_ + ": " + reason(error), error);
}

Failure TemporaryFile::cannotCreate(int error) const {
    return fileFailure(name_, "cannot create a temporary file in " + directoryName_ + ": " + reason(error),
                       error);
}

Failure TemporaryFile::cannotReplace(int error) const {
    return fileFailure(name_, "cannot replace: " + reason(error), error);
}

// Past the rename: the new output is in place, only not yet for certain on
// stable storage.
Failure TemporaryFile::notDurable(int error) const {
    return fileFailure(
        name_, "cannot make the replacement durable: " + reason(error) + "; the new output is in place");
}

std::optional<Failure> TemporaryFile::commit() {
    if (::fsync(file_) != 0) {
        return fileFailure(name_, "cannot write: " + reason(errno));
    }
    {
        SignalBlock block;
        if (auto failure = giveName()) {
            return failure;
        }
        if (::renameat(directory_, named_.c_str(), directory_, base_.c_str()) != 0) {
            return cannotReplace(errno);
        }
        block.holdToTheEnd();
        named_.clear();  // the output's name now
        disarm();
    }
    // Closed only now: its lock kept other runs off it until the rename.
    const int file = file_;
    file_ = -1;
    if (::close(file) != 0) {
        return notDurable(errno);
    }
    return syncDirectory();
}

// Gives the nameless file its temporary name beside the output, just before
// it is renamed over it (call with the signals blocked).
std::optional<Failure> TemporaryFile::giveName() {
    if (!named_.empty()) {
        return std::nullopt;
    }
    const std::string self = descriptorPath(file_);
    if (auto failure = makeUniqueName(base_, named_, [&](const char* name) -> std::optional<Failure> {
            if (::linkat(AT_FDCWD, self.c_str(), directory_, name, AT_SYMLINK_FOLLOW) != 0) {
                return cannotReplace(errno);
            }
            return std::nullopt;
        })) {
        return failure;
    }
    if (!arm(directory_, named_.c_str())) {
        ::unlinkat(directory_, named_.c_str(), 0);
        named_.clear();
        return cannotReplace(ENAMETOOLONG);
    }
    return std::nullopt;
}

// Makes the rename itself durable. A file system that cannot sync a
// directory has still replaced the file; a directory we may not read
// cannot be synced by us at all.
std::optional<Failure> TemporaryFile::syncDirectory() const {
    const int dir = ::openat(directory_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        return std::nullopt;
    }
    const int error = ::fsync(dir) == 0 ? 0 : errno;
    ::close(dir);
    if (error != 0 && error != EINVAL && error != EROFS) {
        return notDurable(error);
    }
    return std::nullopt;
}

void TemporaryFile::discard() {
    // Removed before it is closed: unlocked, it could pass for a leftover.
    if (!named_.empty()) {
        const SignalBlock block;
        ::unlinkat(directory_, named_.c_str(), 0);
        disarm();
        named_.clear();
    }
    if (file_ >= 0) {
        ::close(file_);
        file_ = -1;
    }
}

void TemporaryFile::removeOnSignal() {
    if (armed.load()) {
        ::unlinkat(armedDirectory, armedPath, 0);
    }
}

void removeLeftovers(int directory, const std::string& base) {
    const int handle = ::openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (handle < 0) {
        return;
    }
    DIR* listing = ::fdopendir(handle);
    if (listing == nullptr) {
        ::close(handle);
        return;
    }
    const std::time_t now = std::time(nullptr);
    while (const dirent* entry = ::readdir(listing)) {
        if (isTemporaryName(entry->d_name, base)) {
            removeIfLeftover(handle, entry->d_name, now);
        }
    }
    ::closedir(listing);
}

}  // namespace zuntconv::platform::posix
