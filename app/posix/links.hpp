// SPDX-License-Identifier: MIT
// Finding the file a name refers to, one component at a time, so that the
// directory it ends in is held open and nothing is resolved twice.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>

#include "failure.hpp"

namespace zuntconv::platform::posix {

struct ResolvedName {
    int directory = -1;     // the final directory, opened O_PATH; the caller closes it
    std::string base;       // the last component, within `directory`
    std::string path;       // the file finally named, as the links give it, for messages
    struct stat status {};  // its lstat, when it exists
    bool exists = false;    // false: the last component does not exist
    bool refused = false;   // a link planted by another user, as root
    // As root: the user whose link (the directory's owner's) was followed,
    // the walk going on with that user's rights only. Whatever is done to
    // the file found must be done with them too.
    std::optional<uid_t> linkOwner;
};

// Resolves `name` from the current directory with openat, O_PATH and
// O_NOFOLLOW, reading each symbolic link met on the way with readlinkat,
// in the middle of the path or at its end, and taking its target relative
// to the link's own directory. As root, every link that neither root nor
// the owner of its directory made is refused: someone else planted it;
// past a link of the directory's owner, the rest of the walk has that
// user's rights only (ActingAs). Fails about `name`.
[[nodiscard]] std::optional<Failure> resolveLinks(const std::string& name, ResolvedName& resolved);

// The failure of what is done, with the rights of the link's `owner`, to
// the file it led to: the link's, naming that user.
Failure linkOwnerFailure(const std::string& name, uid_t owner, int error);

// A path to `base` in the directory open as `directory` that goes through
// /proc/self/fd, for the calls that take only a path: no component is
// resolved again. The plain `fallback` where there is no /proc.
std::string pathWithin(int directory, const std::string& base, const std::string& fallback);

}  // namespace zuntconv::platform::posix
