// SPDX-License-Identifier: MIT
// What a file replaced by rename must keep: its owner, group, mode, access
// control list and extended attributes.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>

#include "failure.hpp"

namespace zuntconv::platform::posix {

// Gives the new file `file` the owner, group, extended attributes (the
// access ACL among them) and mode of the file at `original`, whose lstat is
// `status`. Fails, about `name`, where keeping them is impossible and going
// on would widen who may read or write the file; an attribute that carries
// no access right and cannot be set is left out.
[[nodiscard]] std::optional<Failure> copyMetadata(int file, const std::string& original,
                                                  const struct stat& status, const std::string& name);

}  // namespace zuntconv::platform::posix
