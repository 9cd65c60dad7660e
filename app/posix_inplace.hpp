// SPDX-License-Identifier: MIT
// Rewriting the output in place, for where it cannot be replaced by rename
// (a directory we may not create files in, another user's file in a shared
// directory) but may be written: the conversion goes to a nameless
// temporary file first, and only a complete one is copied over the output.
#pragma once

#include <optional>
#include <string>

namespace zuntconv::platform::posix {

// A temporary file in $TMPDIR (or /tmp) that has no name from the start, or
// loses it at once: nothing is left behind, whatever ends the run. Returns
// the descriptor, or -1 with `failure` set.
int createNamelessTemporary(std::string& failure);

// Writes the whole of `source` over `target` from its start, cuts `target`
// to that length and flushes it. Returns the reason on failure.
std::optional<std::string> rewriteInPlace(int source, int target);

}  // namespace zuntconv::platform::posix
