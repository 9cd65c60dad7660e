// SPDX-License-Identifier: MIT
// The Windows side of the program: the process and its console
// interruptions, the history file and the local date, with the same
// guarantees as the POSIX side. The output's replacement is in
// output_file.cpp, names, text and the rest in the other files of this
// folder.
#include <string>

#include "platform.hpp"
#include "windows/names.hpp"
#include "windows/temporary_file.hpp"
#include "windows/text.hpp"

namespace zuntconv::platform {

using windows::handleOf;
using windows::handleValue;
using windows::reason;
using windows::toWide;

namespace {

BOOL WINAPI onConsoleEvent(DWORD event) {
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT ||
        event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
        windows::TemporaryFile::removeOnInterruption();
    }
    return FALSE;  // the default handler then ends the process
}

}  // namespace

void prepareProcess() {
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

unsigned usableCores() {
    const DWORD count = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
    // A count of 0 means the call failed; one core then makes the run work without extra threads,
    // unless a layout is forced.
    return count == 0 ? 1 : static_cast<unsigned>(count);
}

std::optional<Failure> readLocalDate(LocalDate& date) {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    date = LocalDate{now.wYear, now.wMonth};
    // GetLocalTime reports no errors, so there is no failure to pass on.
    return std::nullopt;
}

InputFile::~InputFile() {
    if (handle_ != handleValue(INVALID_HANDLE_VALUE)) {
        CloseHandle(handleOf(handle_));
    }
}

std::optional<Failure> InputFile::open(std::string_view fixedName) {
    if (auto failure = windows::resolveName(fixedName, name_)) {
        return failure;
    }
    const std::wstring wide = toWide(name_);
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    // Checked first because opening a folder this way would fail with a misleading "access
    // denied".
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return fileFailure(name_, "Is a directory");
    }
    // Another program may keep the history open for writing, but without shared deletion nobody
    // can delete or rename it while it is read.
    const HANDLE file = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return fileFailure(name_, reason(GetLastError()));
    }
    handle_ = handleValue(file);
    return std::nullopt;
}

std::optional<Failure> InputFile::read(char* data, std::size_t size, std::size_t& got) {
    DWORD n = 0;
    // A DWORD has 32 bits: a size of exactly 4 GiB would become 0 and look like the end of the
    // input. Larger requests are cut to 1 GiB, so the caller may get less than it asked for.
    const auto want = static_cast<DWORD>(size < (DWORD{1} << 30) ? size : (DWORD{1} << 30));
    if (ReadFile(handleOf(handle_), data, want, &n, nullptr) == 0) {
        const DWORD error = GetLastError();
        // A pipe whose writer has closed it, or a read at the end of the file, counts as the end
        // of input: got becomes 0.
        if (error != ERROR_BROKEN_PIPE && error != ERROR_HANDLE_EOF) {
            return fileFailure(name_, "cannot read: " + reason(error));
        }
        n = 0;
    }
    got = n;
    return std::nullopt;
}

}  // namespace zuntconv::platform
