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

namespace zuntconv::platform::posix {

// The directory for the temporary file: $TMPDIR, or /tmp.
std::string temporaryDirectory();

// A failure of the temporary copy of `name` in `directory`: "cannot
// `doing` the temporary copy of NAME: reason", about the directory.
Failure temporaryCopyFailure(const std::string& directory, const std::string& name, const char* doing,
                             int error);

// A failure once the rewrite of `name` has begun: it holds part of the new
// output.
Failure partlyRewritten(const std::string& name, int error);

// A temporary file in `directory`, for the new content of `name`, that has
// no name from the start, or loses it at once: nothing is left behind,
// whatever ends the run. Sets `file` to its descriptor.
[[nodiscard]] std::optional<Failure> createNamelessTemporary(const std::string& directory,
                                                             const std::string& name, int& file);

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

// Writes the whole of `source` (the temporary copy in `directory`) over
// `target` (the output `name`) from its start, cuts `target` to that length
// and flushes it.
[[nodiscard]] std::optional<Failure> rewriteInPlace(int source, int target, const std::string& name,
                                                    const std::string& directory);

}  // namespace zuntconv::platform::posix
