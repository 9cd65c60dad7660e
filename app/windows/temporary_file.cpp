// SPDX-License-Identifier: MIT
#include "windows/temporary_file.hpp"

#include <cstdint>
#include <cstdio>

#include "windows/paths.hpp"

namespace zuntconv::platform::windows {

namespace {

// The temporary file's path, for the console handler, guarded so that the
// handler and the move never act on it at the same time.
SRWLOCK armedLock = SRWLOCK_INIT;
std::wstring armedPath;

void arm(const std::wstring& path) {
    AcquireSRWLockExclusive(&armedLock);
    armedPath = path;
    ReleaseSRWLockExclusive(&armedLock);
}

}  // namespace

// A name no other run can be using: the file is created only if it does
// not exist, and another name is tried where it does.
std::optional<Failure> TemporaryFile::create(const std::string& name, const std::string& target) {
    std::uint64_t seed = GetTickCount64() ^ (std::uint64_t{GetCurrentProcessId()} << 32U);
    for (int attempt = 0; attempt < 100; ++attempt) {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "%06llx",
                      static_cast<unsigned long long>((seed >> 24U) & 0xffffffULL));
        path_ = temporaryPathFor(target, suffix);
        handle_ = CreateFileW(toWide(path_).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                              nullptr, CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr);
        if (handle_ != INVALID_HANDLE_VALUE) {
            arm(toWide(path_));
            return std::nullopt;
        }
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
            path_.clear();
            const std::string directory = directoryOf(target);
            return fileFailure(name, "cannot create a temporary file in " +
                                         (directory.empty() ? std::string(".") : displayedPath(directory)) +
                                         ": " + reason(error));
        }
    }
    path_.clear();
    return fileFailure(name, "cannot create a temporary file: every name tried is taken");
}

bool TemporaryFile::close() {
    const HANDLE file = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    return CloseHandle(file) != 0;
}

DWORD TemporaryFile::moveOver(const std::string& target) {
    AcquireSRWLockExclusive(&armedLock);
    const BOOL moved = MoveFileExW(toWide(path_).c_str(), toWide(target).c_str(),
                                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    const DWORD error = moved != 0 ? ERROR_SUCCESS : GetLastError();
    if (moved != 0) {
        path_.clear();  // the output's now
        armedPath.clear();
    }
    ReleaseSRWLockExclusive(&armedLock);
    return error;
}

void TemporaryFile::discard() {
    if (handle_ != INVALID_HANDLE_VALUE) {
        CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
    }
    if (!path_.empty()) {
        DeleteFileW(toWide(path_).c_str());
        arm(L"");
        path_.clear();
    }
}

void TemporaryFile::removeOnInterruption() {
    // Held until the process ends: no move can start after this.
    AcquireSRWLockExclusive(&armedLock);
    if (!armedPath.empty()) {
        DeleteFileW(armedPath.c_str());
    }
}

}  // namespace zuntconv::platform::windows
