// SPDX-License-Identifier: MIT
// The Windows side of the program: files, the directory, the local date and
// console interruptions, with the same guarantees as the POSIX side. Names,
// text and the checks before a replacement live in the other files of
// this folder.
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform.hpp"
#include "windows/names.hpp"
#include "windows/paths.hpp"
#include "windows/replace.hpp"
#include "windows/text.hpp"

namespace zuntconv::platform {

using windows::handleOf;
using windows::handleValue;
using windows::reason;
using windows::toUtf8;
using windows::toWide;

// Reads the history and builds the new output in a hidden temporary file, which replaces the old
// output by a rename at the very end. begin() picks the file to replace and creates the temporary
// beside it, write() fills it, and commit() flushes, sets attributes, closes and renames, in that
// order. Until the rename succeeds, the old output stays in place and discard() deletes the
// temporary. The console handler deletes it too, so its path is shared under a lock. These
// assertions tie the attribute numbers used by the path decisions to the system's own.
static_assert(windows::attribute::readOnly == FILE_ATTRIBUTE_READONLY);
static_assert(windows::attribute::hidden == FILE_ATTRIBUTE_HIDDEN);
static_assert(windows::attribute::system == FILE_ATTRIBUTE_SYSTEM);
static_assert(windows::attribute::archive == FILE_ATTRIBUTE_ARCHIVE);
static_assert(windows::attribute::notContentIndexed == FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);

namespace {

// The temporary output's path, for the console handler, guarded so that the
// handler and the commit never act on it at the same time.
SRWLOCK temporaryLock = SRWLOCK_INIT;
// Empty means there is nothing for the handler to delete.
std::wstring temporaryPath;

// Windows calls this on a thread of its own while the conversion goes on, hence the lock around
// the path.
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

// An empty path disarms the handler, as discard() does after deleting the file.
void armTemporary(const std::wstring& path) {
    AcquireSRWLockExclusive(&temporaryLock);
    temporaryPath = path;
    ReleaseSRWLockExclusive(&temporaryLock);
}

// The path of the file `handle` is open on, after every link (the link
// `name`).
std::optional<Failure> finalPathOf(HANDLE handle, const std::string& name, std::string& finalPath) {
    // MAX_PATH is only a first guess; the loop enlarges the buffer when the path is longer.
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()),
                                                       FILE_NAME_NORMALIZED);
        if (length == 0) {
            return fileFailure(name, "cannot follow the symbolic link: " + reason(GetLastError()));
        }
        // On success the length leaves out the final null, so it is below the buffer's size;
        // otherwise it is the size needed, null included. A path of 300 characters first gives
        // 301, the buffer grows to 302, and the second call gives 300.
        if (length < path.size()) {
            path.resize(length);
            finalPath = toUtf8(path);
            return std::nullopt;
        }
        path.resize(length + 1);
    }
}

// Volume and file index identify the file itself, so a hard link or another spelling of the path
// still compares equal.
bool sameFile(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
           a.nFileIndexLow == b.nFileIndexLow;
}

// Refuses an existing output that cannot be replaced, and finds the file that
// is: the name itself, or the file a link leads to.
std::optional<Failure> checkExisting(const std::string& name, DWORD attributes, HANDLE input,
                                     const std::string& inputName, std::string& targetPath) {
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return fileFailure(name, "is a folder; refusing to replace it");
    }
    // Every kind of reparse point is treated as a link here.
    const bool isLink = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    // Access 0 asks for information only, so the file's contents need not be readable. The open
    // follows a link, so the handle stands for the file it leads to.
    const HANDLE existing =
        CreateFileW(toWide(name).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (existing == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return fileFailure(name, (isLink ? "cannot follow the symbolic link: " : "") + reason(error));
    }
    BY_HANDLE_FILE_INFORMATION target{};
    BY_HANDLE_FILE_INFORMATION history{};
    const bool known = GetFileInformationByHandle(existing, &target) != 0;
    const bool disk = GetFileType(existing) == FILE_TYPE_DISK;
    std::string finalPath;
    // All that the handle can tell is gathered before it is closed; the results are judged
    // afterwards.
    const std::optional<Failure> unfollowed = isLink ? finalPathOf(existing, name, finalPath) : std::nullopt;
    CloseHandle(existing);
    if (!disk) {
        return fileFailure(name, "not a regular file; refusing to replace it");
    }
    if (unfollowed) {
        return unfollowed;
    }
    // A link's final path, once had, is never empty: there is always one.
    targetPath = windows::replacedPath(name, isLink, finalPath).value_or(name);
    // Replacing the history would destroy the input of this very run, for instance when the output
    // is a link to it.
    if (known && GetFileInformationByHandle(input, &history) != 0 && sameFile(history, target)) {
        return fileFailure(name, "is the history file " + inputName + " itself; refusing to replace it");
    }
    // Asked before any converting is done; commit() asks again if the rename fails.
    if (auto obstacle = windows::replaceObstacle(name, toWide(targetPath))) {
        return obstacle;
    }
    return std::nullopt;
}

// Creates the temporary output beside `target` under a name no other run can
// be using (created only if it does not exist), hidden until it takes the
// output's place.
std::optional<Failure> createTemporary(const std::string& name, const std::string& target, HANDLE& file,
                                       std::string& path) {
    // The process id goes into the upper half, so two runs started in the same tick begin from
    // different seeds.
    std::uint64_t seed = GetTickCount64() ^ (std::uint64_t{GetCurrentProcessId()} << 32U);
    for (int attempt = 0; attempt < 100; ++attempt) {
        // Each attempt steps the seed on, wrapping modulo 2^64 as unsigned arithmetic does, to get
        // another name.
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        char suffix[16];
        // Takes 24 bits as six hexadecimal digits, padded with zeros: 0xabc gives "000abc", and
        // ZUNTMETA.PRN the temporary name ".ZUNTMETA.PRN.000abc".
        std::snprintf(suffix, sizeof suffix, "%06llx",
                      static_cast<unsigned long long>((seed >> 24U) & 0xffffffULL));
        path = windows::temporaryPathFor(target, suffix);
        // CREATE_NEW fails on an existing file instead of opening it. Sharing deletion lets the
        // console handler delete the file while this handle is still open.
        file = CreateFileW(toWide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                           CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            return std::nullopt;
        }
        const DWORD error = GetLastError();
        // Only a taken name is worth another try; other errors, such as a folder that denies
        // writing, would come back each time.
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
            path.clear();
            const std::string directory = windows::directoryOf(target);
            return fileFailure(
                name, "cannot create a temporary file in " +
                          (directory.empty() ? std::string(".") : windows::displayedPath(directory)) + ": " +
                          reason(error));
        }
    }
    // The last name tried belongs to someone else's file. Left in the path, it would be deleted by
    // discard().
    path.clear();
    return fileFailure(name, "cannot create a temporary file: every name tried is taken");
}

// Gives the new output, still open, the attributes it keeps from the one it
// replaces, so that it appears with them.
std::optional<Failure> setFinalAttributes(HANDLE file, const std::string& name, const std::string& target) {
    // Read now rather than in begin(), so that a change made during the conversion counts.
    const DWORD previous = GetFileAttributesW(toWide(target).c_str());
    if (previous != INVALID_FILE_ATTRIBUTES && (previous & FILE_ATTRIBUTE_READONLY) != 0) {
        return fileFailure(name, std::string(windows::readOnlyMessage));
    }
    // Times left at zero are not changed. The attributes are set as a whole, so the temporary's
    // hidden bit goes unless the old output was hidden too.
    FILE_BASIC_INFO basic{};
    basic.FileAttributes = windows::replacementAttributes(
        previous == INVALID_FILE_ATTRIBUTES ? std::nullopt : std::optional<std::uint32_t>(previous));
    if (SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic) == 0) {
        return fileFailure(name, "cannot set the attributes: " + reason(GetLastError()));
    }
    return std::nullopt;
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

OutputFile::~OutputFile() {
    discard();
}

void OutputFile::discard() {
    if (handle_ != handleValue(INVALID_HANDLE_VALUE)) {
        CloseHandle(handleOf(handle_));
        handle_ = handleValue(INVALID_HANDLE_VALUE);
    }
    // After a commit tempPath_ is still set, and committed_ alone keeps this from running. The
    // handle is closed first, so the deletion is not held up by it.
    if (!committed_ && !tempPath_.empty()) {
        DeleteFileW(toWide(tempPath_).c_str());
        armTemporary(L"");
        tempPath_.clear();
    }
}

std::optional<Failure> OutputFile::begin(std::string_view fixedName, const InputFile& input) {
    if (auto failure = windows::resolveName(fixedName, name_)) {
        return failure;
    }
    // Stays the plain name unless checkExisting() finds a link and puts the path of its target
    // here.
    targetPath_ = name_;
    const DWORD attributes = GetFileAttributesW(toWide(name_).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if (auto failure =
                checkExisting(name_, attributes, handleOf(input.handle_), input.name(), targetPath_)) {
            return failure;
        }
    }
    HANDLE file = INVALID_HANDLE_VALUE;
    if (auto failure = createTemporary(name_, targetPath_, file, tempPath_)) {
        return failure;
    }
    handle_ = handleValue(file);
    // From here on an interruption deletes the temporary file.
    armTemporary(toWide(tempPath_));
    return std::nullopt;
}

std::optional<Failure> OutputFile::write(std::string_view bytes) {
    while (!bytes.empty()) {
        const auto chunk =
            static_cast<DWORD>(bytes.size() < (DWORD{1} << 30) ? bytes.size() : (DWORD{1} << 30));
        DWORD written = 0;
        if (WriteFile(handleOf(handle_), bytes.data(), chunk, &written, nullptr) == 0) {
            return fileFailure(name_, "cannot write: " + reason(GetLastError()));
        }
        // A write may take only part of the bytes, so the loop goes on with the rest.
        bytes.remove_prefix(written);
    }
    return std::nullopt;
}

std::optional<Failure> OutputFile::commit() {
    const HANDLE file = handleOf(handle_);
    // Flushed before the rename, so that a late write error such as a full disk is reported while
    // the old output still stands.
    if (FlushFileBuffers(file) == 0) {
        return fileFailure(name_, "cannot write: " + reason(GetLastError()));
    }
    if (auto failure = setFinalAttributes(file, name_, targetPath_)) {
        return failure;
    }
    // Cleared before closing, so that discard() does not close the handle a second time if
    // CloseHandle fails.
    handle_ = handleValue(INVALID_HANDLE_VALUE);
    if (CloseHandle(file) == 0) {
        return fileFailure(name_, "cannot write: " + reason(GetLastError()));
    }
    // The lock covers the rename and the clearing of the path together. If an interruption came
    // first, this waits until the process ends and the old output stays.
    AcquireSRWLockExclusive(&temporaryLock);
    const BOOL moved = MoveFileExW(toWide(tempPath_).c_str(), toWide(targetPath_).c_str(),
                                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    // Fetched at once, because later system calls may overwrite it.
    const DWORD error = GetLastError();
    if (moved != 0) {
        committed_ = true;
        temporaryPath.clear();
    }
    ReleaseSRWLockExclusive(&temporaryLock);
    // committed_ is still false and the path still armed, so the temporary is deleted by discard()
    // or by the handler.
    if (moved == 0) {
        // Held or made read-only since begin(): say so, not "access denied".
        if (auto obstacle = windows::replaceObstacle(name_, toWide(targetPath_))) {
            return obstacle;
        }
        return fileFailure(name_, "cannot replace: " + reason(error));
    }
    return std::nullopt;
}

}  // namespace zuntconv::platform
