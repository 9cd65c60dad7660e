// SPDX-License-Identifier: MIT
#include "posix/inplace.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "posix/common.hpp"
#include "posix/signals.hpp"

namespace zuntconv::platform::posix {

namespace {

std::optional<Failure> writeAll(int file, const char* data, std::size_t size, off_t at,
                                const std::string& name) {
    while (size > 0) {
        const ssize_t n = ::pwrite(file, data, size, at);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return partlyRewritten(name, errno);
        }
        data += n;
        size -= static_cast<std::size_t>(n);
        at += n;
    }
    return std::nullopt;
}

}  // namespace

std::string temporaryDirectory() {
    const char* tmpdir = std::getenv("TMPDIR");
    return tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
}

Failure temporaryCopyFailure(const std::string& directory, const std::string& name, const char* doing,
                             int error) {
    return fileFailure(
        directory, std::string("cannot ") + doing + " the temporary copy of " + name + ": " + reason(error),
        error);
}

Failure partlyRewritten(const std::string& name, int error) {
    return fileFailure(name,
                       "cannot finish rewriting it in place: " + reason(error) +
                           "; it now holds part of the new output, run again",
                       error);
}

std::optional<Failure> createNamelessTemporary(const std::string& directory, const std::string& name,
                                               int& file) {
    file = ::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (file < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        // No O_TMPFILE here: a named file, unlinked as soon as it exists
        // (and by the signal handlers if a signal comes first).
        std::string path = directory + "/.zuntconv.XXXXXX";
        const SignalBlock block;
        file = ::mkostemp(path.data(), O_CLOEXEC);
        if (file >= 0) {
            const bool armed = armTemporaryRemoval(AT_FDCWD, path.c_str());
            const int error = !armed ? ENAMETOOLONG : ::unlink(path.c_str()) != 0 ? errno : 0;
            disarmTemporaryRemoval();
            if (error != 0) {
                static_cast<void>(::unlink(path.c_str()));
                ::close(file);
                file = -1;
                return temporaryCopyFailure(directory, name, "create", error);
            }
        }
    }
    if (file < 0) {
        return temporaryCopyFailure(directory, name, "create", errno);
    }
    return std::nullopt;
}

bool unchangedSince(const struct stat& opened, const struct stat& now) {
    return now.st_dev == opened.st_dev && now.st_ino == opened.st_ino && now.st_size == opened.st_size &&
           now.st_mtim.tv_sec == opened.st_mtim.tv_sec && now.st_mtim.tv_nsec == opened.st_mtim.tv_nsec &&
           now.st_ctim.tv_sec == opened.st_ctim.tv_sec && now.st_ctim.tv_nsec == opened.st_ctim.tv_nsec;
}

void lockForRewrite(int target) {
    while (::flock(target, LOCK_EX) != 0 && errno == EINTR) {
    }
}

std::optional<Failure> reserveSpace(int target, off_t size, off_t length, const std::string& name) {
    auto noSpace = [&name](int error) {
        return fileFailure(name, "not enough space to rewrite it: " + reason(error) + "; it is unchanged",
                           error);
    };
    if (length == 0 || ::fallocate(target, FALLOC_FL_KEEP_SIZE, 0, length) == 0) {
        return std::nullopt;
    }
    if (errno != EOPNOTSUPP) {
        return noSpace(errno);
    }
    // No fallocate on this file system: the file is made longer (which
    // posix_fallocate does by writing, past the old end only), and cut back
    // to its old size if the space is not there.
    if (length <= size) {
        return std::nullopt;
    }
    const int error = ::posix_fallocate(target, size, length - size);
    if (error == 0) {
        return std::nullopt;
    }
    return noSpace(::ftruncate(target, size) != 0 ? errno : error);
}

std::optional<Failure> rewriteInPlace(int source, int target, const std::string& name,
                                      const std::string& directory) {
    std::vector<char> buffer(1 << 20);
    off_t length = 0;
    for (;;) {
        const ssize_t n = ::pread(source, buffer.data(), buffer.size(), length);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return length > 0 ? partlyRewritten(name, errno)
                              : temporaryCopyFailure(directory, name, "read", errno);
        }
        if (n == 0) {
            break;
        }
        if (auto failure = writeAll(target, buffer.data(), static_cast<std::size_t>(n), length, name)) {
            return failure;
        }
        length += n;
    }
    if (::ftruncate(target, length) != 0 || ::fsync(target) != 0) {
        return partlyRewritten(name, errno);
    }
    return std::nullopt;
}

}  // namespace zuntconv::platform::posix
