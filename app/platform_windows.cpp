// SPDX-License-Identifier: MIT
// The Windows side of the program: files, the directory, the local date and
// console interruptions, with the same guarantees as the POSIX side.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <string>

#include "platform.hpp"

namespace zuntconv::platform {

namespace {

// Does its file work through Win32 handles, with names held as UTF-8 and converted to UTF-16 for
// each call. OutputFile::begin finds the real target and creates a temporary beside it, write
// fills it, and commit flushes, closes and moves it over the target; discard deletes it if that
// did not happen. The path is also kept in temporaryPath for the console handler, which runs on
// another thread, so a lock guards it. prepareProcess must run before begin for the handler to be
// in place.
std::string toUtf8(const std::wstring& text) {
    if (text.empty()) {
        return {};
    }
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                         nullptr, nullptr);
    std::string result(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), size, nullptr,
                        nullptr);
    return result;
}

std::wstring toWide(std::string_view text) {
    if (text.empty()) {
        return {};
    }
    // The first call only measures. The length is passed explicitly, so no final zero is counted
    // or written; empty text is handled above because a length of 0 is an error to this function.
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring result(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), size);
    return result;
}

// The system's own words for an error code, without the final full stop.
std::string reason(DWORD error) {
    wchar_t* text = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address through the
    // pointer argument, hence the cast and the LocalFree. IGNORE_INSERTS leaves placeholders such
    // as %1 alone, as there are no arguments for them.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring message = length == 0 ? L"error " + std::to_wstring(error) : std::wstring(text, length);
    if (text != nullptr) {
        LocalFree(text);
    }
    // System messages end in a full stop and a line break: "Access is denied.\r\n" becomes "Access
    // is denied", ready to stand inside a longer message.
    while (!message.empty() && (message.back() == L'\r' || message.back() == L'\n' ||
                                message.back() == L'.' || message.back() == L' ')) {
        message.pop_back();
    }
    return toUtf8(message);
}

Failure fileFailure(const std::string& file, std::string message) {
    return Failure{file, 0, std::move(message)};
}

HANDLE handleOf(std::intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}
std::intptr_t handleValue(HANDLE handle) {
    return reinterpret_cast<std::intptr_t>(handle);
}

// The name under which `fixedName` is found in the current directory. The
// file system ignores case already; asking it for the name gives back the
// entry's own spelling, so a variant is replaced under its own name.
std::string resolveName(std::string_view fixedName) {
    WIN32_FIND_DATAW found{};
    // The argument is a search pattern, so `fixedName` must not contain * or ?. If nothing is
    // found the name is returned unchanged, and the caller's own open reports the error.
    const HANDLE search = FindFirstFileW(toWide(fixedName).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return std::string(fixedName);
    }
    FindClose(search);
    return toUtf8(found.cFileName);
}

// The temporary output's path, for the console handler, guarded so that the
// handler and the commit never act on it at the same time.
SRWLOCK temporaryLock = SRWLOCK_INIT;
// Empty when there is nothing to delete. Read and written only with temporaryLock held.
std::wstring temporaryPath;

// The system calls this on a thread of its own while the main thread goes on working, so it can
// take a lock, which a POSIX signal handler could not.
BOOL WINAPI onConsoleEvent(DWORD event) {
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT ||
        event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
        // Held until the process ends: no commit can start after this.
        AcquireSRWLockExclusive(&temporaryLock);
        if (!temporaryPath.empty()) {
            DeleteFileW(temporaryPath.c_str());
        }
    }
    return FALSE;  // the default handler then ends the process
}

// An empty path disarms the handler. Must not be called with the lock held: an SRW lock is not
// recursive, and the thread would wait for itself.
void armTemporary(const std::wstring& path) {
    AcquireSRWLockExclusive(&temporaryLock);
    temporaryPath = path;
    ReleaseSRWLockExclusive(&temporaryLock);
}

}  // namespace

void prepareProcess() {
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

void reportFailure(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
}

unsigned usableCores() {
    // Counts the processors of all groups, as one group holds at most 64. 0 means that the call
    // failed.
    const DWORD count = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
    return count == 0 ? 1 : static_cast<unsigned>(count);
}

DateContext localDateContext() {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    // wMonth already counts from 1 and wYear is the full year, so only the century is dropped:
    // 2024 gives 24.
    return DateContext{now.wMonth, now.wYear % 100};
}

InputFile::~InputFile() {
    if (handle_ != handleValue(INVALID_HANDLE_VALUE)) {
        CloseHandle(handleOf(handle_));
    }
}

std::optional<Failure> InputFile::open(std::string_view fixedName) {
    name_ = resolveName(fixedName);
    const std::wstring wide = toWide(name_);
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    // INVALID_FILE_ATTRIBUTES has every bit set, the directory bit too, so it must be ruled out
    // first. Without this check a directory would be reported by CreateFileW as an access error.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return fileFailure(name_, "Is a directory");
    }
    // Other programs may read and write the file meanwhile, but without FILE_SHARE_DELETE they
    // cannot delete or rename it.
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
    // ReadFile takes a 32-bit count. Without the limit of 1 GiB a size of exactly 4 GiB would
    // become 0, and the empty read would look like the end of the file.
    const auto want = static_cast<DWORD>(size < (DWORD{1} << 30) ? size : (DWORD{1} << 30));
    if (ReadFile(handleOf(handle_), data, want, &n, nullptr) == 0) {
        const DWORD error = GetLastError();
        // A pipe whose writer has closed its end reports an error where a file reports 0 bytes;
        // both count as the end of the input.
        if (error != ERROR_BROKEN_PIPE && error != ERROR_HANDLE_EOF) {
            return fileFailure(name_, "cannot read: " + reason(error));
        }
        n = 0;
    }
    got = n;
    return std::nullopt;
}

OutputFile::~OutputFile() {
    discard();
}

void OutputFile::discard() {
    if (handle_ != handleValue(INVALID_HANDLE_VALUE)) {
        CloseHandle(handleOf(handle_));
        handle_ = handleValue(INVALID_HANDLE_VALUE);
    }
    // After a successful commit tempPath_ is still set, and committed_ is what prevents the
    // deletion. After a failed one, this removes the temporary.
    if (!committed_ && !tempPath_.empty()) {
        DeleteFileW(toWide(tempPath_).c_str());
        armTemporary(L"");
        tempPath_.clear();
    }
}

std::optional<Failure> OutputFile::begin(std::string_view fixedName, const InputFile& input) {
    name_ = resolveName(fixedName);
    targetPath_ = name_;
    const std::wstring wide = toWide(name_);
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    bool exists = attributes != INVALID_FILE_ATTRIBUTES;
    if (exists) {
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            return fileFailure(name_, "Is a directory");
        }
        // Open what the name finally leads to (through a link, if it is one).
        const HANDLE existing =
            CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        // No access rights were asked for, which is enough to query the file and does not clash
        // with programs that have it open.
        if (existing == INVALID_HANDLE_VALUE) {
            const DWORD error = GetLastError();
            if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
                return fileFailure(name_, "cannot follow the symbolic link: " + reason(error));
            }
            return fileFailure(name_, reason(error));
        }
        BY_HANDLE_FILE_INFORMATION target{};
        BY_HANDLE_FILE_INFORMATION history{};
        const bool known = GetFileInformationByHandle(existing, &target) != 0;
        // Tells a file on disk from a device or a pipe, which cannot be replaced by a move.
        const bool disk = GetFileType(existing) == FILE_TYPE_DISK;
        if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            wchar_t finalPath[MAX_PATH * 4];
            const DWORD length =
                GetFinalPathNameByHandleW(existing, finalPath, MAX_PATH * 4, FILE_NAME_NORMALIZED);
            // When the buffer is too small the result is the size needed, so only a smaller value
            // means that a path was stored.
            if (length > 0 && length < MAX_PATH * 4) {
                targetPath_ = toUtf8(std::wstring(finalPath, length));
            }
        }
        CloseHandle(existing);
        if (!disk) {
            return fileFailure(name_, "not a regular file; refusing to replace it");
        }
        // Volume serial number and file index together identify the file, so the input is
        // recognised under another name or through a link as well.
        if (known && GetFileInformationByHandle(handleOf(input.handle_), &history) != 0 &&
            history.dwVolumeSerialNumber == target.dwVolumeSerialNumber &&
            history.nFileIndexHigh == target.nFileIndexHigh &&
            history.nFileIndexLow == target.nFileIndexLow) {
            return fileFailure(name_,
                               "is the history file " + input.name() + " itself; refusing to replace it");
        }
    }

    const std::size_t slash = targetPath_.find_last_of("\\/");
    // The temporary goes into the target's own directory, since commit's move does not allow
    // copying to another volume.
    const std::string directory = slash == std::string::npos ? "" : targetPath_.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? targetPath_ : targetPath_.substr(slash + 1);
    // A name no other run can be using: created only if it does not exist.
    std::uint64_t seed = GetTickCount64() ^ (std::uint64_t{GetCurrentProcessId()} << 32U);
    for (int attempt = 0; attempt < 100; ++attempt) {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        wchar_t suffix[16];
        // 24 bits of the seed give exactly six hexadecimal digits, padded with zeros: 0x1a2b
        // becomes "001a2b".
        std::swprintf(suffix, 16, L"%06llx", static_cast<unsigned long long>((seed >> 24U) & 0xffffffULL));
        const std::wstring path = toWide(directory + "." + base + ".") + suffix;
        // CREATE_NEW makes the test and the creation one step, so two runs cannot get the same
        // file. FILE_SHARE_DELETE lets the console handler delete it while it is still open here.
        const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                        nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            handle_ = handleValue(file);
            tempPath_ = toUtf8(path);
            armTemporary(path);
            return std::nullopt;
        }
        const DWORD error = GetLastError();
        // Only a name already taken is worth another attempt; other errors would come back with
        // the next name.
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
            return fileFailure(name_, "cannot create a temporary file in " +
                                          (directory.empty() ? std::string(".") : directory) + ": " +
                                          reason(error));
        }
    }
    return fileFailure(name_, "cannot create a temporary file: every name tried is taken");
}

std::optional<Failure> OutputFile::write(std::string_view bytes) {
    while (!bytes.empty()) {
        // WriteFile's count is 32 bits wide too: 2.5 GiB go out as pieces of 1, 1 and 0.5 GiB.
        const auto chunk =
            static_cast<DWORD>(bytes.size() < (DWORD{1} << 30) ? bytes.size() : (DWORD{1} << 30));
        DWORD written = 0;
        if (WriteFile(handleOf(handle_), bytes.data(), chunk, &written, nullptr) == 0) {
            return fileFailure(name_, "cannot write: " + reason(GetLastError()));
        }
        bytes.remove_prefix(written);
    }
    return std::nullopt;
}

std::optional<Failure> OutputFile::commit() {
    if (FlushFileBuffers(handleOf(handle_)) == 0) {
        return fileFailure(name_, "cannot write: " + reason(GetLastError()));
    }
    const HANDLE file = handleOf(handle_);
    // Cleared before the close, so that discard does not close the handle again if closing fails.
    handle_ = handleValue(INVALID_HANDLE_VALUE);
    if (CloseHandle(file) == 0) {
        return fileFailure(name_, "cannot write: " + reason(GetLastError()));
    }
    // Move and record change under one lock: the handler finds either a temporary still to be
    // deleted or an empty path, never a move half done.
    AcquireSRWLockExclusive(&temporaryLock);
    const BOOL moved = MoveFileExW(toWide(tempPath_).c_str(), toWide(targetPath_).c_str(),
                                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    // Read at once, before unlocking and building the message can change it.
    const DWORD error = GetLastError();
    if (moved != 0) {
        committed_ = true;
        // Cleared directly because armTemporary would take the lock that is already held.
        temporaryPath.clear();
    }
    ReleaseSRWLockExclusive(&temporaryLock);
    if (moved == 0) {
        return fileFailure(name_, "cannot replace: " + reason(error));
    }
    return std::nullopt;
}

}  // namespace zuntconv::platform
