// SPDX-License-Identifier: MIT
// Rewriting the output in place, for where it cannot be replaced by rename
// (a directory we may not create files in, another user's file in a shared
// directory) but may be written: the conversion goes to a nameless
// temporary file first, and only a complete one is copied over the output.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>

#include "failure.hpp"
#include "posix/temporary_file.hpp"

namespace zuntconv::platform::posix {

// A failure once the rewrite of `name` has begun: it holds part of the new
// output.
Failure partlyRewritten(const std::string& name, int error);

// Whether `now` is the file that `opened` described, unchanged: the same
// file, of the same size and times.
bool unchangedSince(const struct stat& opened, const struct stat& now);

// Waits until no other run is rewriting `target`, then keeps every other
// run off it until it is closed (an exclusive flock(2) lock). A file system
// without locks leaves it unlocked.
void lockForRewrite(int target);

// Reserves `length` bytes for `target` (the output `name`), now of `size`
// bytes, without changing its content, so that the rewrite cannot run out
// of space half way.
[[nodiscard]] std::optional<Failure> reserveSpace(int target, off_t size, off_t length,
                                                  const std::string& name);

// Writes the whole of `copy` over `target` (the output `name`) from its
// start, cuts `target` to that length and flushes it.
[[nodiscard]] std::optional<Failure> rewriteInPlace(const TemporaryFile& copy, int target,
                                                    const std::string& name);

}  // namespace zuntconv::platform::posix
