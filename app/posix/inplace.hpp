// SPDX-License-Identifier: MIT
// Rewriting the output in place, for where it cannot be replaced by rename
// (a directory we may not create files in, another user's file in a shared
// directory) but may be written: the conversion goes to a nameless
// temporary file first, and only a complete one is copied over the output.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>

namespace zuntconv::platform::posix {

// The directory for the temporary file: $TMPDIR, or /tmp.
std::string temporaryDirectory();

// A temporary file in `directory` that has no name from the start, or
// loses it at once: nothing is left behind, whatever ends the run. Returns
// the descriptor, or -1 with errno set.
int createNamelessTemporary(const std::string& directory);

// Whether `now` is the file that `opened` described, unchanged: the same
// file, of the same size and times.
bool unchangedSince(const struct stat& opened, const struct stat& now);

// Reserves `length` bytes for `target`, now of `size` bytes, without
// changing its content, so that the rewrite cannot run out of space half
// way. Returns the error number, or 0.
int reserveSpace(int target, off_t size, off_t length);

// What went wrong in a rewrite, and whether the output was touched by then.
struct RewriteFault {
    std::string reason;
    bool touched = false;
};

// Writes the whole of `source` over `target` from its start, cuts `target`
// to that length and flushes it.
std::optional<RewriteFault> rewriteInPlace(int source, int target);

}  // namespace zuntconv::platform::posix
