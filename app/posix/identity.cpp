// SPDX-License-Identifier: MIT
#include "posix/identity.hpp"

#include <grp.h>
#include <pwd.h>
#include <sys/fsuid.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace zuntconv::platform::posix {

namespace {

// The group the kernel shows for an id it cannot map: a user without an
// entry in the user database gets it, and no other group.
constexpr gid_t overflowGroup = 65534;

// The supplementary groups of this thread alone: the C library's
// setgroups() would set them in every thread.
int setThreadGroups(const std::vector<gid_t>& groups) {
#if defined(SYS_setgroups32)
    constexpr long call = SYS_setgroups32;
#else
    constexpr long call = SYS_setgroups;
#endif
    return static_cast<int>(::syscall(call, groups.size(), groups.data()));
}

// The primary group and the groups of `user`, as a login gives them.
void groupsOf(uid_t user, gid_t& primary, std::vector<gid_t>& groups) {
    primary = overflowGroup;
    groups.clear();
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
        return;
    }
    primary = found->pw_gid;
    for (int size = 64;; size *= 2) {
        groups.resize(static_cast<std::size_t>(size));
        int count = size;
        if (::getgrouplist(found->pw_name, primary, groups.data(), &count) >= 0) {
            groups.resize(static_cast<std::size_t>(count));
            return;
        }
        size = count > size ? count : size;
    }
}

}  // namespace

ActingAs::ActingAs(std::optional<uid_t> user) {
    if (!user) {
        acting_ = true;
        return;
    }
    gid_t primary = overflowGroup;
    std::vector<gid_t> groups;
    groupsOf(*user, primary, groups);
    const int count = ::getgroups(0, nullptr);
    if (count < 0) {
        return;
    }
    saved_.resize(static_cast<std::size_t>(count));
    if (::getgroups(count, saved_.data()) != count) {
        return;
    }
    changed_ = true;
    if (setThreadGroups(groups) != 0) {
        restore();
        return;
    }
    ::setfsgid(primary);
    ::setfsuid(*user);
    // Both calls answer with the previous id, whether they succeeded or not:
    // asking again tells.
    acting_ = static_cast<uid_t>(::setfsuid(static_cast<uid_t>(-1))) == *user &&
              static_cast<gid_t>(::setfsgid(static_cast<gid_t>(-1))) == primary;
    if (!acting_) {
        restore();
    }
}

ActingAs::~ActingAs() {
    restore();
}

void ActingAs::restore() {
    if (!changed_) {
        return;
    }
    ::setfsuid(::geteuid());
    ::setfsgid(::getegid());
    static_cast<void>(setThreadGroups(saved_));
    changed_ = false;
}

}  // namespace zuntconv::platform::posix
