// SPDX-License-Identifier: MIT
// The output's replacement: the checks before it, then a hidden temporary
// file beside the output, flushed, given the output's attributes and moved
// over it.
#include <cstdint>
#include <string>

#include "platform.hpp"
#include "windows/names.hpp"
#include "windows/paths.hpp"
#include "windows/replace.hpp"
#include "windows/temporary_file.hpp"
#include "windows/text.hpp"

namespace zuntconv::platform {

using windows::handleOf;
using windows::reason;
using windows::toUtf8;
using windows::toWide;

// The portable side spells these bits out without windows.h, and replacementAttributes() returns
// them straight into FILE_BASIC_INFO, so the build stops if a value ever differs from the
// system's.
static_assert(windows::attribute::readOnly == FILE_ATTRIBUTE_READONLY);
static_assert(windows::attribute::hidden == FILE_ATTRIBUTE_HIDDEN);
static_assert(windows::attribute::system == FILE_ATTRIBUTE_SYSTEM);
static_assert(windows::attribute::archive == FILE_ATTRIBUTE_ARCHIVE);
static_assert(windows::attribute::notContentIndexed == FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);

// Calls run in order: begin(), write() as often as needed, commit(). Destroying the object before
// a successful commit discards the temporary file through its member's destructor, so a failed
// step needs no cleanup here.
class OutputFile::Replacement {
public:
    explicit Replacement(const std::string& name) : name_(name) {}

    // The history is open as `input`, named `inputName`.
    [[nodiscard]] std::optional<Failure> begin(HANDLE input, const std::string& inputName);
    [[nodiscard]] std::optional<Failure> write(std::string_view bytes);
    [[nodiscard]] std::optional<Failure> commit();

private:
    std::string name_;        // as the user knows it, for messages
    // The temporary file is made in this file's directory, not the link's: the move is asked for
    // without permission to copy, so it fails between volumes.
    std::string targetPath_;  // the file that is finally replaced
    windows::TemporaryFile temporary_;
};

namespace {

// The path of the file `handle` is open on, after every link (the link
// `name`).
std::optional<Failure> finalPathOf(HANDLE handle, const std::string& name, std::string& finalPath) {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        // On success the length leaves out the terminating null; when the buffer is too small it
        // counts it. A path of 300 characters first yields 301 against a buffer of 260, which
        // grows to 302; the second call yields 300, below 302, and the path is trimmed to that.
        const DWORD length = GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()),
                                                       FILE_NAME_NORMALIZED);
        if (length == 0) {
            return fileFailure(name, "cannot follow the symbolic link: " + reason(GetLastError()));
        }
        if (length < path.size()) {
            path.resize(length);
            finalPath = toUtf8(path);
            return std::nullopt;
        }
        path.resize(length + 1);
    }
}

// Compares identity rather than spelling, so a hard link or a symbolic link to the history is
// recognised too.
bool sameFile(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
           a.nFileIndexLow == b.nFileIndexLow;
}

// Refuses an existing output that cannot be replaced, and finds the file that
// is: the name itself, or the file a link leads to.
std::optional<Failure> checkExisting(const std::string& name, DWORD attributes, HANDLE input,
                                     const std::string& inputName, std::string& targetPath) {
    // These attributes are the entry's own, not its target's; a symbolic link to a folder carries
    // the directory bit as well and is refused here.
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return fileFailure(name, "is a folder; refusing to replace it");
    }
    const bool isLink = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    // Asking for no access still allows the queries below, and succeeds even where another program
    // holds the file without sharing. Reparse points are followed, so for a link the handle is on
    // the file it leads to.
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
    // The path has to be taken while the handle is open, but its failure is reported after the
    // disk check, so that a device is named as such.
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
    // Must come before replaceObstacle(): the history is open without delete sharing, so the probe
    // there would fail on this program's own handle and blame another program.
    if (known && GetFileInformationByHandle(input, &history) != 0 && sameFile(history, target)) {
        return fileFailure(name, "is the history file " + inputName + " itself; refusing to replace it");
    }
    if (auto obstacle = windows::replaceObstacle(name, toWide(targetPath))) {
        return obstacle;
    }
    return std::nullopt;
}

// Gives the new output, still open, the attributes it keeps from the one it
// replaces, so that it appears with them.
std::optional<Failure> setFinalAttributes(HANDLE file, const std::string& name, const std::string& target) {
    // Read again at commit time, since the output may have appeared, vanished or become read-only
    // while the conversion ran.
    const DWORD previous = GetFileAttributesW(toWide(target).c_str());
    if (previous != INVALID_FILE_ATTRIBUTES && (previous & FILE_ATTRIBUTE_READONLY) != 0) {
        return fileFailure(name, std::string(windows::readOnlyMessage));
    }
    // Times left at zero are not changed by the call. The attributes are replaced as a whole,
    // which also drops the temporary file's hidden bit unless the old output had it.
    FILE_BASIC_INFO basic{};
    basic.FileAttributes = windows::replacementAttributes(
        previous == INVALID_FILE_ATTRIBUTES ? std::nullopt : std::optional<std::uint32_t>(previous));
    if (SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic) == 0) {
        return fileFailure(name, "cannot set the attributes: " + reason(GetLastError()));
    }
    return std::nullopt;
}

}  // namespace

// Defined here, where Replacement is a complete type, as the owning pointer needs to destroy it.
OutputFile::OutputFile() = default;
OutputFile::~OutputFile() = default;

std::optional<Failure> OutputFile::begin(std::string_view fixedName, const InputFile& input) {
    if (auto failure = windows::resolveName(fixedName, name_)) {
        return failure;
    }
    replacement_ = std::make_unique<Replacement>(name_);
    return replacement_->begin(handleOf(input.handle_), input.name());
}

// Needs a begin() that got as far as creating replacement_; there is no check for null. The same
// holds for commit().
std::optional<Failure> OutputFile::write(std::string_view bytes) {
    return replacement_->write(bytes);
}

std::optional<Failure> OutputFile::commit() {
    return replacement_->commit();
}

std::optional<Failure> OutputFile::Replacement::begin(HANDLE input, const std::string& inputName) {
    targetPath_ = name_;
    const DWORD attributes = GetFileAttributesW(toWide(name_).c_str());
    // With no existing output there is nothing to check, and the target stays the name itself.
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if (auto failure = checkExisting(name_, attributes, input, inputName, targetPath_)) {
            return failure;
        }
    }
    return temporary_.create(name_, targetPath_);
}

std::optional<Failure> OutputFile::Replacement::write(std::string_view bytes) {
    while (!bytes.empty()) {
        // WriteFile counts in 32 bits, so a larger size would be cut by the cast. 2.5 GiB goes out
        // as 1, 1 and 0.5 GiB, and a partial write just continues from where it stopped.
        const auto chunk =
            static_cast<DWORD>(bytes.size() < (DWORD{1} << 30) ? bytes.size() : (DWORD{1} << 30));
        DWORD written = 0;
        if (WriteFile(temporary_.handle(), bytes.data(), chunk, &written, nullptr) == 0) {
            return fileFailure(name_, "cannot write: " + reason(GetLastError()));
        }
        bytes.remove_prefix(written);
    }
    return std::nullopt;
}

std::optional<Failure> OutputFile::Replacement::commit() {
    const HANDLE file = temporary_.handle();
    // Flushed before the move, so that a crash afterwards does not leave the output's name on data
    // that never reached the disk.
    if (FlushFileBuffers(file) == 0) {
        return fileFailure(name_, "cannot write: " + reason(GetLastError()));
    }
    if (auto failure = setFinalAttributes(file, name_, targetPath_)) {
        return failure;
    }
    if (!temporary_.close()) {
        return fileFailure(name_, "cannot write: " + reason(GetLastError()));
    }
    // If the move fails, the old output is still in place and the temporary file keeps its path,
    // so the destructor removes it.
    const DWORD error = temporary_.moveOver(targetPath_);
    if (error != ERROR_SUCCESS) {
        // Held or made read-only since begin(): say so, not "access denied".
        if (auto obstacle = windows::replaceObstacle(name_, toWide(targetPath_))) {
            return obstacle;
        }
        return fileFailure(name_, "cannot replace: " + reason(error));
    }
    return std::nullopt;
}

}  // namespace zuntconv::platform
