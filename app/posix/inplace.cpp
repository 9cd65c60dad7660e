// SPDX-License-Identifier: MIT
#include "posix/inplace.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <vector>

#include "posix/common.hpp"

namespace zuntconv::platform::posix {

namespace {

// Writes by offset, so the file position of `file` plays no part. After a short write the rest
// follows: 4096 of 10000 bytes taken at offset 0 leave 5904 to go at offset 4096.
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

Failure partlyRewritten(const std::string& name, int error) {
    return fileFailure(name,
                       "cannot finish rewriting it in place: " + reason(error) +
                           "; it now holds part of the new output, run again",
                       error);
}

bool unchangedSince(const struct stat& opened, const struct stat& now) {
    // The change time counts too: a modification time can be set back with utimensat, a change
    // time cannot.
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
    // fallocate rejects a length of zero with EINVAL, so an empty output, which needs no space,
    // skips the call.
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
    // Returns its error rather than setting errno. With size 100 and length 250 it reserves 150
    // bytes from offset 100.
    const int error = ::posix_fallocate(target, size, length - size);
    if (error == 0) {
        return std::nullopt;
    }
    return noSpace(::ftruncate(target, size) != 0 ? errno : error);
}

std::optional<Failure> rewriteInPlace(const TemporaryFile& copy, int target, const std::string& name) {
    std::vector<char> buffer(1 << 20);
    off_t length = 0;
    for (;;) {
        // Read by offset, because commitInPlace leaves the copy's file position at its end;
        // `length` is the offset in both files.
        const ssize_t n = ::pread(copy.descriptor(), buffer.data(), buffer.size(), length);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            // Until a first chunk is copied the output keeps its old content, so the failure is
            // the copy's alone.
            return length > 0 ? partlyRewritten(name, errno) : copy.copyFailure("read", errno);
        }
        if (n == 0) {
            break;
        }
        if (auto failure = writeAll(target, buffer.data(), static_cast<std::size_t>(n), length, name)) {
            return failure;
        }
        length += n;
    }
    // Without the cut, a new output of 60 bytes over an old one of 100 would keep 40 stale bytes.
    // The flush precedes success because the caller then discards the copy.
    if (::ftruncate(target, length) != 0 || ::fsync(target) != 0) {
        return partlyRewritten(name, errno);
    }
    return std::nullopt;
}

}  // namespace zuntconv::platform::posix
