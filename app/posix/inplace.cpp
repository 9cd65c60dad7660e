// SPDX-License-Identifier: MIT
#include "posix/inplace.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "posix/common.hpp"
#include "posix/signals.hpp"

namespace zuntconv::platform::posix {

namespace {

bool writeAll(int file, const char* data, std::size_t size, off_t at) {
    while (size > 0) {
        const ssize_t n = ::pwrite(file, data, size, at);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
        at += n;
    }
    return true;
}

}  // namespace

std::string temporaryDirectory() {
    const char* tmpdir = std::getenv("TMPDIR");
    return tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
}

int createNamelessTemporary(const std::string& directory) {
    int file = ::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (file < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        // No O_TMPFILE here: a named file, unlinked as soon as it exists
        // (and by the signal handlers if a signal comes first).
        std::string path = directory + "/.zuntconv.XXXXXX";
        const SignalBlock block;
        file = ::mkostemp(path.data(), O_CLOEXEC);
        if (file >= 0 && (!armTemporaryRemoval(AT_FDCWD, path.c_str()) || ::unlink(path.c_str()) != 0)) {
            const int error = errno;
            static_cast<void>(::unlink(path.c_str()));
            ::close(file);
            errno = error;
            file = -1;
        }
        disarmTemporaryRemoval();
    }
    return file;
}

bool unchangedSince(const struct stat& opened, const struct stat& now) {
    return now.st_dev == opened.st_dev && now.st_ino == opened.st_ino && now.st_size == opened.st_size &&
           now.st_mtim.tv_sec == opened.st_mtim.tv_sec && now.st_mtim.tv_nsec == opened.st_mtim.tv_nsec &&
           now.st_ctim.tv_sec == opened.st_ctim.tv_sec && now.st_ctim.tv_nsec == opened.st_ctim.tv_nsec;
}

int reserveSpace(int target, off_t size, off_t length) {
    if (length == 0 || ::fallocate(target, FALLOC_FL_KEEP_SIZE, 0, length) == 0) {
        return 0;
    }
    if (errno != EOPNOTSUPP) {
        return errno;
    }
    // No fallocate on this file system: the file is made longer (which
    // posix_fallocate does by writing, past the old end only), and cut back
    // to its old size if the space is not there.
    if (length <= size) {
        return 0;
    }
    const int error = ::posix_fallocate(target, size, length - size);
    if (error != 0 && ::ftruncate(target, size) != 0) {
        return errno;
    }
    return error;
}

std::optional<RewriteFault> rewriteInPlace(int source, int target) {
    std::vector<char> buffer(1 << 20);
    off_t length = 0;
    for (;;) {
        const ssize_t n = ::pread(source, buffer.data(), buffer.size(), length);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return RewriteFault{reason(errno), length > 0};
        }
        if (n == 0) {
            break;
        }
        if (!writeAll(target, buffer.data(), static_cast<std::size_t>(n), length)) {
            return RewriteFault{reason(errno), true};
        }
        length += n;
    }
    if (::ftruncate(target, length) != 0 || ::fsync(target) != 0) {
        return RewriteFault{reason(errno), true};
    }
    return std::nullopt;
}

}  // namespace zuntconv::platform::posix
