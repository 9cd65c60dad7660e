// SPDX-License-Identifier: MIT
#include "windows/replace.hpp"

namespace zuntconv::platform::windows {

std::optional<Failure> replaceObstacle(const std::string& name, const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        return fileFailure(name, std::string(readOnlyMessage));
    }
    // The replacement removes the old file, which the system refuses while
    // any other program has it open, whatever that program shares. Opening
    // it here for deletion and sharing nothing fails exactly then.
    const HANDLE file =
        CreateFileW(path.c_str(), DELETE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND) {
            return std::nullopt;  // gone meanwhile: nothing is in the way
        }
        if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) {
            return fileFailure(name, std::string(heldMessage));
        }
        return fileFailure(name, "cannot replace: " + reason(error));
    }
    CloseHandle(file);
    return std::nullopt;
}

}  // namespace zuntconv::platform::windows
