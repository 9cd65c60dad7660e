// SPDX-License-Identifier: MIT
#include "posix_links.hpp"

#include <unistd.h>

#include <vector>

#include "posix_common.hpp"

namespace zuntconv::platform::posix {

namespace {

// As many links as the kernel follows in one path.
constexpr int maxLinks = 40;

std::string cannotFollow(int error) {
    return "cannot follow the symbolic link: " + reason(error);
}

// The rule the kernel applies to links in sticky world-writable
// directories, applied to every directory when we run as root.
std::optional<std::string> refuseForeignLink(const std::string& link, const struct stat& linkStatus) {
    if (::geteuid() != 0 || linkStatus.st_uid == 0) {
        return std::nullopt;
    }
    struct stat directory {};
    if (::stat(openableDirectory(directoryOf(link)).c_str(), &directory) != 0) {
        return cannotFollow(errno);
    }
    if (linkStatus.st_uid == directory.st_uid) {
        return std::nullopt;
    }
    return "a symbolic link owned by another user; refusing to follow it as root";
}

bool readLink(const std::string& link, const struct stat& linkStatus, std::string& target) {
    // st_size is the target's length on most file systems, 0 on some.
    std::vector<char> buffer(static_cast<std::size_t>(linkStatus.st_size) + 1 < 256
                                 ? 256
                                 : static_cast<std::size_t>(linkStatus.st_size) + 1);
    for (;;) {
        const ssize_t n = ::readlink(link.c_str(), buffer.data(), buffer.size());
        if (n < 0) {
            return false;
        }
        if (static_cast<std::size_t>(n) < buffer.size()) {
            target.assign(buffer.data(), static_cast<std::size_t>(n));
            return true;
        }
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace

std::optional<std::string> followLinks(const std::string& name, FollowedName& followed) {
    followed = FollowedName{};
    followed.path = name;
    if (::lstat(name.c_str(), &followed.status) != 0) {
        if (errno == ENOENT) {
            return std::nullopt;
        }
        return reason(errno);
    }
    for (int links = 0; S_ISLNK(followed.status.st_mode); ++links) {
        followed.wasLink = true;
        if (links == maxLinks) {
            return cannotFollow(ELOOP);
        }
        if (auto refusal = refuseForeignLink(followed.path, followed.status)) {
            followed.refused = true;
            return refusal;
        }
        std::string target;
        if (!readLink(followed.path, followed.status, target)) {
            return cannotFollow(errno);
        }
        if (target.empty()) {
            return cannotFollow(ENOENT);
        }
        followed.path = target.front() == '/' ? target : directoryOf(followed.path) + target;
        if (::lstat(followed.path.c_str(), &followed.status) != 0) {
            return cannotFollow(errno);
        }
    }
    followed.exists = true;
    return std::nullopt;
}

}  // namespace zuntconv::platform::posix
