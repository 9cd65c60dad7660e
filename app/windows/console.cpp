// SPDX-License-Identifier: MIT
// Failure reports on standard error. A console is given UTF-16 through
// WriteConsoleW, so every character of the system's reason shows whatever the
// console's code page. A file or a pipe gets bytes in the console's output
// code page (the OEM one when there is no console): that is what cmd's own
// redirected output uses, what `type`, `more` and `findstr` in the same
// window show correctly, and what PowerShell decodes a program's output with
// by default.
#include <string>

#include "platform.hpp"
#include "windows/text.hpp"

namespace zuntconv::platform {

namespace {

// Line ends as Windows text files have them.
std::string withCrLf(std::string_view text) {
    std::string result;
    result.reserve(text.size() + 4);
    for (const char c : text) {
        if (c == '\n' && (result.empty() || result.back() != '\r')) {
            result += '\r';
        }
        result += c;
    }
    return result;
}

void writeBytes(HANDLE handle, std::string_view bytes) {
    while (!bytes.empty()) {
        DWORD written = 0;
        if (WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) == 0 ||
            written == 0) {
            return;  // nowhere left to report to
        }
        bytes.remove_prefix(written);
    }
}

void writeConsole(HANDLE console, std::wstring_view text) {
    while (!text.empty()) {
        DWORD written = 0;
        if (WriteConsoleW(console, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) == 0 ||
            written == 0) {
            return;
        }
        text.remove_prefix(written);
    }
}

}  // namespace

void reportFailure(std::string_view text) {
    const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    if (error == nullptr || error == INVALID_HANDLE_VALUE) {
        return;
    }
    const std::string lines = withCrLf(text);
    DWORD mode = 0;
    if (GetConsoleMode(error, &mode) != 0) {
        writeConsole(error, windows::toWide(lines));
        return;
    }
    const UINT console = GetConsoleOutputCP();
    writeBytes(error, windows::toCodePage(lines, console != 0 ? console : GetOEMCP()));
}

}  // namespace zuntconv::platform
