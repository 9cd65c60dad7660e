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

Failure refusal(const std::string& name, const std::string& what, int error) {
    return fileFailure(name, "cannot keep " + what + ": " + reason(error) + "; refusing to replace it",
                       error);
}

// The owner where the file's is not the new file's, and the group likewise:
// the new file takes the directory's group in a setgid directory, not ours.
std::optional<Failure> copyOwnership(int file, const struct stat& status, const std::string& name) {
    struct stat current {};
    if (::fstat(file, &current) != 0) {
        return refusal(name, "its owner and group", errno);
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
        return refusal(name, "its owner (user " + std::to_string(status.st_uid) + ")", error);
    }
    return refusal(name, "its group (group " + std::to_string(status.st_gid) + ")", error);
}

// An attribute in the system namespace is an access control list of some
// kind: losing it would change who may use the file.
bool carriesAccess(std::string_view attribute) {
    return attribute.rfind("system.", 0) == 0;
}

// The names of `path`'s extended attributes; an empty list where the file
// system has none.
std::optional<Failure> listAttributes(const std::string& path, std::vector<char>& names,
                                      const std::string& name) {
    for (;;) {
        const ssize_t size = ::llistxattr(path.c_str(), nullptr, 0);
        if (size < 0) {
            return errno == ENOTSUP ? std::nullopt
                                    : std::optional<Failure>(refusal(name, "its extended attributes", errno));
        }
        names.resize(static_cast<std::size_t>(size));
        const ssize_t got = size == 0 ? 0 : ::llistxattr(path.c_str(), names.data(), names.size());
        if (got >= 0) {
            names.resize(static_cast<std::size_t>(got));
            return std::nullopt;
        }
        if (errno != ERANGE) {  // ERANGE: the list grew meanwhile
            return refusal(name, "its extended attributes", errno);
        }
    }
}

// Gives `file` the attribute `attribute` of `path`. One that is gone
// meanwhile, or that carries no access right and cannot be copied, is left
// out.
std::optional<Failure> copyAttribute(int file, const std::string& path, const char* attribute,
                                     std::vector<char>& value, const std::string& name) {
    int error = 0;
    for (;;) {
        const ssize_t size = ::lgetxattr(path.c_str(), attribute, nullptr, 0);
        if (size < 0) {
            error = errno;
            break;
        }
        value.resize(static_cast<std::size_t>(size));
        const ssize_t got = size == 0 ? 0 : ::lgetxattr(path.c_str(), attribute, value.data(), value.size());
        if (got >= 0) {
            value.resize(static_cast<std::size_t>(got));
            error = ::fsetxattr(file, attribute, value.data(), value.size(), 0) == 0 ? 0 : errno;
            break;
        }
        if (errno != ERANGE) {  // ERANGE: the value grew meanwhile
            error = errno;
            break;
        }
    }
    const std::string_view view(attribute);
    if (error == 0 || error == ENODATA || !carriesAccess(view)) {
        return std::nullopt;
    }
    return refusal(name, view == accessAcl ? "its access control list" : "its attribute " + std::string(view),
                   error);
}

std::optional<Failure> copyAttributes(int file, const std::string& original, const std::string& name) {
    std::vector<char> names;
    if (auto failure = listAttributes(original, names, name)) {
        return failure;
    }
    bool hadAcl = false;
    std::vector<char> value;
    for (std::size_t at = 0; at < names.size();) {
        const char* attribute = names.data() + at;
        const std::string_view view(attribute);
        at += view.size() + 1;
        hadAcl = hadAcl || view == accessAcl;
        if (auto failure = copyAttribute(file, original, attribute, value, name)) {
            return failure;
        }
    }
    // The new file took the directory's default ACL, which the old one may
    // not have had.
    if (!hadAcl && ::fremovexattr(file, accessAcl) != 0 && errno != ENODATA && errno != ENOTSUP) {
        return refusal(name, "its permissions without an access control list", errno);
    }
    return std::nullopt;
}

}  // namespace

std::optional<Failure> copyMetadata(int file, const std::string& original, const struct stat& status,
                                    const std::string& name) {
    if (auto failure = copyOwnership(file, status, name)) {
        return failure;
    }
    if (auto failure = copyAttributes(file, original, name)) {
        return failure;
    }
    // Last: a change of owner clears the set-user-ID and set-group-ID bits.
    if (::fchmod(file, status.st_mode & 07777) != 0) {
        return fileFailure(name, "cannot set the permissions: " + reason(errno), errno);
    }
    return std::nullopt;
}

}  // namespace zuntconv::platform::posix
