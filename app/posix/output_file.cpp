// SPDX-License-Identifier: MIT
// The output's replacement: the checks before it, then a temporary file
// beside the output renamed over it, or, where that would change the
// output's owner or the directory is closed to us, a rewrite in place from
// a temporary copy. Everything a plain overwrite would keep is kept.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform.hpp"
#include "posix/common.hpp"
#include "posix/identity.hpp"
#include "posix/inplace.hpp"
#include "posix/links.hpp"
#include "posix/metadata.hpp"
#include "posix/names.hpp"
#include "posix/signals.hpp"
#include "posix/temporary_file.hpp"

namespace zuntconv::platform {

using posix::reason;

class OutputFile::Replacement {
public:
    explicit Replacement(const std::string& name) : name_(name), temporary_(name) {}
    Replacement(const Replacement&) = delete;
    Replacement& operator=(const Replacement&) = delete;
    ~Replacement() { discard(); }

    // The history is open as `input`, named `inputName`.
    [[nodiscard]] std::optional<Failure> begin(int input, const std::string& inputName);
    [[nodiscard]] std::optional<Failure> write(std::string_view bytes);
    [[nodiscard]] std::optional<Failure> commit();

private:
    void discard();
    [[nodiscard]] std::optional<Failure> refuseTarget(const struct stat& status, int input,
                                                      const std::string& inputName) const;
    [[nodiscard]] bool linkOwnerMayReplace(const struct stat& status) const;
    [[nodiscard]] Failure linkOwnerFailure(int error) const;
    [[nodiscard]] std::optional<Failure> beginInPlace(const struct stat& status);
    [[nodiscard]] std::optional<Failure> commitInPlace();

    std::string name_;                // as the user knows it, for messages
    int directory_ = -1;              // the output's directory, where everything is done
    std::string base_;                // the output's name within it
    std::string path_;                // the file finally replaced, as the links give it
    std::optional<uid_t> linkOwner_;  // as root, reached through a link of this user:
                                      // done to only with their rights
    int inPlaceTarget_ = -1;          // the output, where it is rewritten in place rather than replaced
    struct stat inPlaceOpened_ {};    // the output rewritten in place, as opened
    posix::TemporaryFile temporary_;  // beside the output, or the copy a rewrite in place goes through
};

namespace {

// Replacing by rename gives the file a new owner unless we are root or
// already its owner, and a sticky directory forbids it outright for another
// user's file: such a file is rewritten in place.
bool ownerSurvivesRename(const struct stat& status) {
    const uid_t self = ::geteuid();
    return self == 0 || status.st_uid == self;
}

void closeDescriptor(int& descriptor) {
    if (descriptor >= 0) {
        ::close(descriptor);
        descriptor = -1;
    }
}

}  // namespace

OutputFile::OutputFile() = default;
OutputFile::~OutputFile() = default;

std::optional<Failure> OutputFile::begin(std::string_view fixedName, const InputFile& input) {
    if (auto failure = posix::resolveName(fixedName, name_)) {
        return failure;
    }
    replacement_ = std::make_unique<Replacement>(name_);
    return replacement_->begin(static_cast<int>(input.handle_), input.name());
}

std::optional<Failure> OutputFile::write(std::string_view bytes) {
    return replacement_->write(bytes);
}

std::optional<Failure> OutputFile::commit() {
    return replacement_->commit();
}

void OutputFile::Replacement::discard() {
    temporary_.discard();
    closeDescriptor(inPlaceTarget_);
    closeDescriptor(directory_);
}

std::optional<Failure> OutputFile::Replacement::begin(int input, const std::string& inputName) {
    posix::ResolvedName target;
    if (auto failure = posix::resolveLinks(name_, target)) {
        return failure;
    }
    // From here on everything is done within this directory: no name is
    // resolved again.
    directory_ = target.directory;
    base_ = target.base;
    path_ = target.path;
    linkOwner_ = target.linkOwner;
    const struct stat& status = target.status;
    if (target.exists) {
        if (auto failure = refuseTarget(status, input, inputName)) {
            return failure;
        }
    }
    if (target.exists && (!ownerSurvivesRename(status) || (linkOwner_ && !linkOwnerMayReplace(status)))) {
        return beginInPlace(status);
    }
    if (auto failure = temporary_.createBeside(directory_, base_, path_, target.exists)) {
        if (target.exists && (failure->cause == EACCES || failure->cause == EPERM)) {
            return beginInPlace(status);  // the directory is closed to us, the file is not
        }
        return failure;
    }
    if (target.exists) {
        const std::string original = posix::pathWithin(directory_, base_, path_);
        if (auto failure = posix::copyMetadata(temporary_.descriptor(), original, status, name_)) {
            discard();
            return failure;
        }
    }
    return std::nullopt;
}

// Anything but a regular file, the history itself, and a file the user may
// not write is left alone.
std::optional<Failure> OutputFile::Replacement::refuseTarget(const struct stat& status, int input,
                                                             const std::string& inputName) const {
    if (S_ISDIR(status.st_mode)) {
        return fileFailure(name_, reason(EISDIR));
    }
    if (!S_ISREG(status.st_mode)) {
        return fileFailure(name_, "not a regular file; refusing to replace it");
    }
    struct stat inputStatus {};
    if (::fstat(input, &inputStatus) == 0 && inputStatus.st_dev == status.st_dev &&
        inputStatus.st_ino == status.st_ino) {
        return fileFailure(name_, "is the history file " + inputName + " itself; refusing to replace it");
    }
    // Refused as opening it for writing would be, with the rights of the
    // link's owner where one led here. A read-only file system is left to
    // the temporary file, which reports it as before.
    {
        const posix::ActingAs identity(linkOwner_);
        if (!identity.acting()) {
            return linkOwnerFailure(EPERM);
        }
        if (::faccessat(directory_, base_.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0 &&
            errno != EROFS) {
            return linkOwner_ ? linkOwnerFailure(errno) : fileFailure(name_, reason(errno));
        }
    }
    // Root keeps another user's output, which that user may read, only if
    // that user may read what goes into it: the history.
    if (::geteuid() == 0 && status.st_uid != 0) {
        const posix::ActingAs owner(status.st_uid);
        if (!owner.acting() ||
            ::faccessat(AT_FDCWD, posix::descriptorPath(input).c_str(), R_OK, AT_EACCESS) != 0) {
            return fileFailure(name_, "belongs to user " + std::to_string(status.st_uid) +
                                          ", who may not read the history file " + inputName +
                                          "; refusing to write it as root");
        }
    }
    return std::nullopt;
}

// Whether the owner of the link that led to the output could replace it by
// rename: write and search its directory, and, in a sticky directory, own
// the file or the directory.
bool OutputFile::Replacement::linkOwnerMayReplace(const struct stat& status) const {
    struct stat directory {};
    if (::fstat(directory_, &directory) != 0) {
        return false;
    }
    const posix::ActingAs identity(linkOwner_);
    return identity.acting() && ::faccessat(directory_, ".", W_OK | X_OK, AT_EACCESS) == 0 &&
           ((directory.st_mode & S_ISVTX) == 0 || status.st_uid == *linkOwner_ ||
            directory.st_uid == *linkOwner_);
}

Failure OutputFile::Replacement::linkOwnerFailure(int error) const {
    return posix::linkOwnerFailure(name_, *linkOwner_, error);
}

std::optional<Failure> OutputFile::Replacement::beginInPlace(const struct stat& status) {
    // Non-blocking: a FIFO put in its place must not hold the run before
    // the check below tells it from the file that was judged.
    int target = -1;
    {
        const posix::ActingAs identity(linkOwner_);
        if (!identity.acting()) {
            return linkOwnerFailure(EPERM);
        }
        target = ::openat(directory_, base_.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (target < 0) {
            return linkOwner_ ? linkOwnerFailure(errno) : fileFailure(name_, reason(errno));
        }
    }
    inPlaceTarget_ = target;
    if (::fstat(target, &inPlaceOpened_) != 0 || inPlaceOpened_.st_dev != status.st_dev ||
        inPlaceOpened_.st_ino != status.st_ino) {
        return fileFailure(name_, "changed while it was being opened; run again");
    }
    return temporary_.createCopy();
}

std::optional<Failure> OutputFile::Replacement::write(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(temporary_.descriptor(), bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (inPlaceTarget_ >= 0) {
                // The conversion goes to the temporary copy: the output is untouched.
                return temporary_.copyFailure("write", errno);
            }
            return fileFailure(name_, "cannot write: " + reason(errno), errno);
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return std::nullopt;
}

// Old temporary files are removed only once the new output is in place:
// a run that fails leaves the directory as it found it.
std::optional<Failure> OutputFile::Replacement::commit() {
    if (auto failure = inPlaceTarget_ >= 0 ? commitInPlace() : temporary_.commit()) {
        return failure;
    }
    posix::removeLeftovers(directory_, base_);
    return std::nullopt;
}

// The rewrite cannot be undone once begun; all that can fail is checked
// first: that the output is still the file we opened, unchanged, under its
// name, and that the space for the new content is there.
std::optional<Failure> OutputFile::Replacement::commitInPlace() {
    const int target = inPlaceTarget_;
    // Another run rewriting the same output is waited for, and then shows
    // as a change below: from here to the last byte it is ours alone.
    posix::lockForRewrite(target);
    struct stat named {};
    struct stat now {};
    if (::fstatat(directory_, base_.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        ::fstat(target, &now) != 0 || named.st_dev != now.st_dev || named.st_ino != now.st_ino ||
        !posix::unchangedSince(inPlaceOpened_, now)) {
        return fileFailure(name_, "was moved or changed while the history was converted; run again");
    }
    const off_t length = ::lseek(temporary_.descriptor(), 0, SEEK_END);
    if (length < 0) {
        return temporary_.copyFailure("write", errno);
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
        failure = posix::rewriteInPlace(temporary_, target, name_);
        inPlaceTarget_ = -1;
        if (::close(target) != 0 && !failure) {
            failure = posix::partlyRewritten(name_, errno);
        }
    }
    temporary_.discard();
    return failure;
}

}  // namespace zuntconv::platform
