// SPDX-License-Identifier: MIT
#include "posix/metadata.hpp"

#include <sys/xattr.h>
#include <unistd.h>

#include <string_view>
#include <vector>

#include "posix/common.hpp"

namespace zuntconv::platform::posix {

namespace {

constexpr const char* accessAcl = "system.posix_acl_access";

std::string refusal(const std::string& what, int error) {
    return "cannot keep " + what + ": " + reason(error) + "; refusing to replace it";
}

// The owner where the file's is not the new file's, and the group likewise:
// the new file takes the directory's group in a setgid directory, not ours.
std::optional<std::string> copyOwnership(int file, const struct stat& status) {
    struct stat current {};
    if (::fstat(file, &current) != 0) {
        return refusal("its owner and group", errno);
    }
    const bool ownerDiffers = current.st_uid != status.st_uid;
    const bool groupDiffers = current.st_gid != status.st_gid;
    if (!ownerDiffers && !groupDiffers) {
        return std::nullopt;
    }
    if (::fchown(file, ownerDiffers ? status.st_uid : static_cast<uid_t>(-1),
                 groupDiffers ? status.st_gid : static_cast<gid_t>(-1)) == 0) {
        return std::nullopt;
    }
    const int error = errno;
    if (ownerDiffers) {
        return refusal("its owner (user " + std::to_string(status.st_uid) + ")", error);
    }
    return refusal("its group (group " + std::to_string(status.st_gid) + ")", error);
}

// An attribute in the system namespace is an access control list of some
// kind: losing it would change who may use the file.
bool carriesAccess(std::string_view name) {
    return name.rfind("system.", 0) == 0;
}

// The names of `path`'s extended attributes; an empty list where the file
// system has none.
std::optional<int> listAttributes(const std::string& path, std::vector<char>& names) {
    for (;;) {
        const ssize_t size = ::llistxattr(path.c_str(), nullptr, 0);
        if (size < 0) {
            return errno == ENOTSUP ? std::nullopt : std::optional<int>(errno);
        }
        names.resize(static_cast<std::size_t>(size));
        const ssize_t got = size == 0 ? 0 : ::llistxattr(path.c_str(), names.data(), names.size());
        if (got >= 0) {
            names.resize(static_cast<std::size_t>(got));
            return std::nullopt;
        }
        if (errno != ERANGE) {  // ERANGE: the list grew meanwhile
            return errno;
        }
    }
}

std::optional<int> readAttribute(const std::string& path, const char* name, std::vector<char>& value) {
    for (;;) {
        const ssize_t size = ::lgetxattr(path.c_str(), name, nullptr, 0);
        if (size < 0) {
            return errno;
        }
        value.resize(static_cast<std::size_t>(size));
        const ssize_t got = size == 0 ? 0 : ::lgetxattr(path.c_str(), name, value.data(), value.size());
        if (got >= 0) {
            value.resize(static_cast<std::size_t>(got));
            return std::nullopt;
        }
        if (errno != ERANGE) {
            return errno;
        }
    }
}

std::optional<std::string> copyAttributes(int file, const std::string& original) {
    std::vector<char> names;
    if (auto error = listAttributes(original, names)) {
        return refusal("its extended attributes", *error);
    }
    bool hadAcl = false;
    std::vector<char> value;
    for (std::size_t at = 0; at < names.size();) {
        const char* name = names.data() + at;
        const std::string_view nameView(name);
        at += nameView.size() + 1;
        hadAcl = hadAcl || nameView == accessAcl;
        std::optional<int> error = readAttribute(original, name, value);
        if (!error && ::fsetxattr(file, name, value.data(), value.size(), 0) != 0) {
            error = errno;
        }
        if (error && *error != ENODATA && carriesAccess(nameView)) {
            return refusal(
                nameView == accessAcl ? "its access control list" : "its attribute " + std::string(nameView),
                *error);
        }
    }
    // The new file took the directory's default ACL, which the old one may
    // not have had.
    if (!hadAcl && ::fremovexattr(file, accessAcl) != 0 && errno != ENODATA && errno != ENOTSUP) {
        return refusal("its permissions without an access control list", errno);
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> copyMetadata(int file, const std::string& original, const struct stat& status) {
    if (auto failure = copyOwnership(file, status)) {
        return failure;
    }
    if (auto failure = copyAttributes(file, original)) {
        return failure;
    }
    // Last: a change of owner clears the set-user-ID and set-group-ID bits.
    if (::fchmod(file, status.st_mode & 07777) != 0) {
        return "cannot set the permissions: " + reason(errno);
    }
    return std::nullopt;
}

}  // namespace zuntconv::platform::posix
