// SPDX-License-Identifier: MIT
// Text as the Windows API wants it: UTF-16 for names, the system's own words
// for an error code, bytes in a code page for a file or pipe.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "failure.hpp"

namespace zuntconv::platform::windows {

std::string toUtf8(std::wstring_view text);
std::wstring toWide(std::string_view text);

// UTF-8 text in code page `codePage`; a character the code page lacks becomes
// the code page's default character.
std::string toCodePage(std::string_view text, UINT codePage);

// The system's own words for an error code, in the user's language, without
// the final full stop.
std::string reason(DWORD error);

inline HANDLE handleOf(std::intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}
inline std::intptr_t handleValue(HANDLE handle) {
    return reinterpret_cast<std::intptr_t>(handle);
}

}  // namespace zuntconv::platform::windows
