// SPDX-License-Identifier: MIT
// Acting on files with another user's rights, as root: that user's
// file-system ids and groups, on the calling thread only, for the life of
// the object. With no user, nothing changes and it acts as we are. The run does this only while it opens its
// files, before any other thread exists and long before the output is touched.
#pragma once

#include <sys/types.h>

#include <optional>
#include <vector>

namespace zuntconv::platform::posix {

class ActingAs {
public:
    explicit ActingAs(std::optional<uid_t> user);
    ActingAs(const ActingAs&) = delete;
    ActingAs& operator=(const ActingAs&) = delete;
    ~ActingAs();

    // False where the ids could not be taken: nothing may then be done in
    // the user's name.
    [[nodiscard]] bool acting() const { return acting_; }

private:
    void restore();

    std::vector<gid_t> saved_;  // our own supplementary groups
    bool changed_ = false;
    bool acting_ = false;
};

}  // namespace zuntconv::platform::posix
