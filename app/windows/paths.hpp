// SPDX-License-Identifier: MIT
// The Windows side's decisions about names, paths and file attributes, kept
// free of system calls so that they are tested on any machine.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zuntconv::platform::windows {

// The file attributes the output's replacement deals with, as Windows
// numbers them.
namespace attribute {
inline constexpr std::uint32_t readOnly = 0x1;
inline constexpr std::uint32_t hidden = 0x2;
inline constexpr std::uint32_t system = 0x4;
inline constexpr std::uint32_t archive = 0x20;
inline constexpr std::uint32_t notContentIndexed = 0x2000;
}  // namespace attribute

// The temporary file beside `target` (a plain name, a relative path or a
// final path such as "\\?\C:\data\ZUNTMETA.PRN"): the same directory, the
// name behind a dot, then ".suffix".
std::string temporaryPathFor(std::string_view target, std::string_view suffix);

// The directory part of `path` with its final separator, "" for a plain name.
std::string directoryOf(std::string_view path);

// The file the run replaces: the name itself, or, for a symbolic link, the
// final path of the file it leads to ("" when that could not be had).
std::optional<std::string> replacedPath(std::string_view name, bool isLink, std::string_view finalPath);

// A final path as GetFinalPathNameByHandle gives it ("\\?\C:\x" or
// "\\?\UNC\server\share\x"), as the user would write it, for messages.
std::string displayedPath(std::string_view finalPath);

// The attributes the new output gets: those of the output it replaces that
// describe the file rather than its contents (hidden, system, not indexed),
// and archive, which Windows sets on every file written.
std::uint32_t replacementAttributes(std::optional<std::uint32_t> previous);

}  // namespace zuntconv::platform::windows
