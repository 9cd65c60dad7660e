// SPDX-License-Identifier: MIT
// Following a name through its symbolic links, one link at a time.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>

namespace zuntconv::platform::posix {

struct FollowedName {
    std::string path;       // the file finally named, relative as the links give it
    struct stat status {};  // its lstat, when it exists
    bool exists = false;    // false: `name` itself does not exist
    bool wasLink = false;
    bool refused = false;  // a link planted by another user, as root
};

// Follows `name` to the file it finally names. Each link is read with
// readlink and its target taken relative to the link's own directory, so
// the length of the current directory's path never matters. As root, a link
// owned by neither root nor the owner of its directory is refused: someone
// else planted it. Returns the message for the name on failure.
std::optional<std::string> followLinks(const std::string& name, FollowedName& followed);

}  // namespace zuntconv::platform::posix
