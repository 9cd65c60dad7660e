// SPDX-License-Identifier: MIT
#include "posix/cleanup.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <string_view>

#include "posix/common.hpp"

namespace zuntconv::platform::posix {

namespace {

constexpr std::time_t minimumAge = 60;  // seconds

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
        now - status.st_mtime > minimumAge && ::fstatat(directory, name, &again, AT_SYMLINK_NOFOLLOW) == 0 &&
        again.st_dev == status.st_dev && again.st_ino == status.st_ino) {
        // Nothing to do if this fails: the file stays, as before.
        static_cast<void>(::unlinkat(directory, name, 0));
    }
    ::close(file);
}

}  // namespace

std::string temporaryPrefix(const std::string& base) {
    return "." + base + ".zuntconv-";
}

bool isTemporaryName(std::string_view name, const std::string& base) {
    const std::string prefix = temporaryPrefix(base);
    if (name.size() != prefix.size() + temporarySuffixLength || name.substr(0, prefix.size()) != prefix) {
        return false;
    }
    return name.substr(prefix.size()).find_first_not_of(temporaryLetters) == std::string_view::npos;
}

void lockAsInUse(int file) {
    static_cast<void>(::flock(file, LOCK_EX | LOCK_NB));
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
