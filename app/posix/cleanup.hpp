// SPDX-License-Identifier: MIT
// Temporary outputs left by runs that were killed outright (kill -9, the
// OOM killer, a power cut): each run locks its own for as long as it
// exists, so the next successful run can tell a leftover from a file in use.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zuntconv::platform::posix {

// A temporary output's name: ".BASE.zuntconv-" and six characters of
// `temporaryLetters`, mkostemp's alphabet. No other program's files have
// this form, so the cleanup below may take every file of it for one of ours.
inline constexpr std::string_view temporaryLetters =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
inline constexpr std::size_t temporarySuffixLength = 6;
std::string temporaryPrefix(const std::string& base);
bool isTemporaryName(std::string_view name, const std::string& base);

// Marks `file` as in use by this run: an exclusive lock that the kernel
// drops when the file is closed or the process dies. Best effort: a file
// system without locks leaves it unmarked.
void lockAsInUse(int file);

// Removes every temporary output of `base` in `directory` (a descriptor)
// that is a regular file, that nobody holds a lock on and that has not
// changed for a minute, so that a file another run is just creating is
// never touched. Best effort: what cannot be removed stays.
void removeLeftovers(int directory, const std::string& base);

}  // namespace zuntconv::platform::posix
