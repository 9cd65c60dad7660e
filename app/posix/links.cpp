// SPDX-License-Identifier: MIT
#include "posix/links.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <deque>
#include <optional>
#include <string_view>
#include <vector>

#include "posix/common.hpp"
#include "posix/identity.hpp"

namespace zuntconv::platform::posix {

namespace {

// As many links as the kernel follows in one path.
constexpr int maxLinks = 40;

// The failures of resolving `name`: the system's reason, in the words of
// the link once a link was met on the way.
struct Walk {
    const std::string& name;
    bool followed = false;
    std::optional<uid_t> actingAs;  // the link owner whose rights the walk has

    [[nodiscard]] Failure failure(int error) const {
        if (actingAs) {
            return linkOwnerFailure(name, *actingAs, error);
        }
        return fileFailure(
            name, followed ? "cannot follow the symbolic link: " + reason(error) : reason(error), error);
    }
};

// The rule the kernel applies to links in sticky world-writable
// directories, applied to every directory when we run as root.
std::optional<Failure> refuseForeignLink(int directory, const struct stat& linkStatus, const Walk& walk) {
    if (::geteuid() != 0 || linkStatus.st_uid == 0) {
        return std::nullopt;
    }
    struct stat owner {};
    if (::fstat(directory, &owner) != 0) {
        return walk.failure(errno);
    }
    if (linkStatus.st_uid == owner.st_uid) {
        return std::nullopt;
    }
    return fileFailure(walk.name, "a symbolic link owned by another user; refusing to follow it as root");
}

std::optional<Failure> readLink(int directory, const std::string& link, const struct stat& linkStatus,
                                std::string& target, const Walk& walk) {
    // st_size is the target's length on most file systems, 0 on some.
    std::vector<char> buffer(static_cast<std::size_t>(linkStatus.st_size) + 1 < 256
                                 ? 256
                                 : static_cast<std::size_t>(linkStatus.st_size) + 1);
    for (;;) {
        const ssize_t n = ::readlinkat(directory, link.c_str(), buffer.data(), buffer.size());
        if (n < 0) {
            return walk.failure(errno);
        }
        if (static_cast<std::size_t>(n) < buffer.size()) {
            target.assign(buffer.data(), static_cast<std::size_t>(n));
            return std::nullopt;
        }
        buffer.resize(buffer.size() * 2);
    }
}

// Puts the components of `path` in front of `components`.
void prependComponents(const std::string& path, std::deque<std::string>& components) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t slash = path.find('/', start);
        const std::size_t end = slash == std::string::npos ? path.size() : slash;
        if (end > start) {
            parts.push_back(path.substr(start, end - start));
        }
        start = end + 1;
    }
    components.insert(components.begin(), parts.begin(), parts.end());
}

// Moves `directory` to the one `next` names within it (O_PATH, never
// through a link), or to the root for "/".
std::optional<Failure> enter(int& directory, const char* next, const Walk& walk) {
    const int entered = std::string_view(next) == "/"
                            ? ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC)
                            : ::openat(directory, next, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (entered < 0) {
        return walk.failure(errno);
    }
    ::close(directory);
    directory = entered;
    return std::nullopt;
}

// Where a walk stands: the directory it is in, the components still to go,
// and the links followed so far, the first foreign one's rights taken on.
struct WalkState {
    int directory = -1;
    std::deque<std::string> components;
    int links = 0;
    std::optional<ActingAs> identity;
};

// Follows the link `component` of `state.directory`: judges its owner,
// reads it, takes on its owner's rights as root, and puts its target's
// components in front of those still to go.
std::optional<Failure> followLink(WalkState& state, const std::string& component, bool last, Walk& walk,
                                  ResolvedName& resolved) {
    walk.followed = true;
    if (++state.links > maxLinks) {
        return walk.failure(ELOOP);
    }
    // The link is held open while it is judged and read, so that the link
    // read is the one whose owner was checked.
    struct stat status {};
    const int link = ::openat(state.directory, component.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (link < 0 || ::fstat(link, &status) != 0) {
        const int error = errno;
        if (link >= 0) {
            ::close(link);
        }
        return walk.failure(error);
    }
    if (auto refusal = refuseForeignLink(state.directory, status, walk)) {
        ::close(link);
        resolved.refused = true;
        return refusal;
    }
    std::string target;
    auto unread = readLink(link, "", status, target, walk);
    ::close(link);
    if (unread) {
        return unread;
    }
    // The target is where its owner sent us: we go there only as that user
    // could.
    if (::geteuid() == 0 && status.st_uid != 0 && !state.identity) {
        state.identity.emplace(status.st_uid);
        walk.actingAs = status.st_uid;
        resolved.linkOwner = status.st_uid;
        if (!state.identity->acting()) {
            return walk.failure(EPERM);
        }
    }
    if (target.empty()) {
        return walk.failure(ENOENT);
    }
    if (target.front() == '/') {
        if (auto failure = enter(state.directory, "/", walk)) {
            return failure;
        }
    }
    if (last) {
        resolved.path = target.front() == '/' ? target : directoryOf(resolved.path) + target;
    }
    prependComponents(target, state.components);
    return std::nullopt;
}

// Ends the walk at `component` of `state.directory`, which is handed over.
void endAt(WalkState& state, const std::string& component, ResolvedName& resolved) {
    resolved.directory = state.directory;
    resolved.base = component;
    state.directory = -1;
}

}  // namespace

std::optional<Failure> resolveLinks(const std::string& name, ResolvedName& resolved) {
    resolved = ResolvedName{};
    resolved.path = name;
    Walk walk{name, false, std::nullopt};  // once a link is met, failures are the link's
    WalkState state;
    state.directory = ::open(name.front() == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (state.directory < 0) {
        return walk.failure(errno);
    }
    prependComponents(name, state.components);
    auto fail = [&state](Failure failure) {
        ::close(state.directory);
        return std::optional<Failure>(std::move(failure));
    };
    while (!state.components.empty()) {
        const std::string component = state.components.front();
        state.components.pop_front();
        const bool last = state.components.empty();
        if (component == "." || (component == ".." && !last)) {
            if (component == "..") {
                if (auto failure = enter(state.directory, "..", walk)) {
                    return fail(*failure);
                }
            }
            continue;
        }
        struct stat status {};
        if (::fstatat(state.directory, component.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            if (last && errno == ENOENT && !walk.followed) {
                endAt(state, component, resolved);
                return std::nullopt;  // to be created, or reported missing
            }
            return fail(walk.failure(errno));
        }
        if (S_ISLNK(status.st_mode)) {
            if (auto failure = followLink(state, component, last, walk, resolved)) {
                return fail(*failure);
            }
            continue;
        }
        if (last) {
            endAt(state, component, resolved);
            resolved.status = status;
            resolved.exists = true;
            return std::nullopt;
        }
        if (auto failure = enter(state.directory, component.c_str(), walk)) {
            return fail(*failure);
        }
    }
    // A name that ends in "/" or ".." names a directory.
    return fail(walk.failure(EISDIR));
}

Failure linkOwnerFailure(const std::string& name, uid_t owner, int error) {
    return fileFailure(
        name,
        "cannot follow the symbolic link as its owner (user " + std::to_string(owner) + "): " + reason(error),
        error);
}

std::string pathWithin(int directory, const std::string& base, const std::string& fallback) {
    const std::string through = descriptorPath(directory);
    return ::access(through.c_str(), F_OK) == 0 ? through + "/" + base : fallback;
}

}  // namespace zuntconv::platform::posix
