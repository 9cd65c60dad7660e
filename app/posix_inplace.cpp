// SPDX-License-Identifier: MIT
#include "posix_inplace.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "posix_common.hpp"
#include "posix_signals.hpp"

namespace zuntconv::platform::posix {

namespace {

std::string temporaryDirectory() {
    const char* tmpdir = std::getenv("TMPDIR");
    return tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
}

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

int createNamelessTemporary(std::string& failure) {
    const std::string directory = temporaryDirectory();
    int file = ::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (file < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        // No O_TMPFILE here: a named file, unlinked as soon as it exists
        // (and by the signal handlers if a signal comes first).
        std::string path = directory + "/.zuntconv.XXXXXX";
        const SignalBlock block;
        file = ::mkostemp(path.data(), O_CLOEXEC);
        if (file >= 0 && (!armTemporaryRemoval(path.c_str()) || ::unlink(path.c_str()) != 0)) {
            const int error = errno;
            static_cast<void>(::unlink(path.c_str()));
            ::close(file);
            errno = error;
            file = -1;
        }
        disarmTemporaryRemoval();
    }
    if (file < 0) {
        failure = "cannot create a temporary file in " + directory + ": " + reason(errno);
    }
    return file;
}

std::optional<std::string> rewriteInPlace(int source, int target) {
    std::vector<char> buffer(1 << 20);
    off_t length = 0;
    for (;;) {
        const ssize_t n = ::pread(source, buffer.data(), buffer.size(), length);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return "cannot read back the new output: " + reason(errno);
        }
        if (n == 0) {
            break;
        }
        if (!writeAll(target, buffer.data(), static_cast<std::size_t>(n), length)) {
            return "cannot write: " + reason(errno);
        }
        length += n;
    }
    if (::ftruncate(target, length) != 0 || ::fsync(target) != 0) {
        return "cannot write: " + reason(errno);
    }
    return std::nullopt;
}

}  // namespace zuntconv::platform::posix
