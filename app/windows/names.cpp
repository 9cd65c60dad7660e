// SPDX-License-Identifier: MIT
#include "windows/names.hpp"

#include <vector>

#include "name_choice.hpp"
#include "windows/paths.hpp"
#include "windows/text.hpp"

namespace zuntconv::platform::windows {

namespace {

// Every entry of the current directory whose name matches `fixedName`
// ignoring case.
std::optional<Failure> listVariants(std::string_view fixedName, std::vector<std::string>& variants) {
    WIN32_FIND_DATAW found{};
    const HANDLE search = FindFirstFileW(L"*", &found);
    if (search == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND) {
            return std::nullopt;
        }
        return fileFailure(std::string(fixedName), "cannot read the current directory: " + reason(error));
    }
    DWORD error = ERROR_NO_MORE_FILES;
    do {
        std::string entry = toUtf8(found.cFileName);
        if (equalsIgnoringAsciiCase(entry, fixedName)) {
            variants.push_back(std::move(entry));
        }
        if (FindNextFileW(search, &found) == 0) {
            error = GetLastError();
            break;
        }
    } while (true);
    FindClose(search);
    if (error != ERROR_NO_MORE_FILES) {
        return fileFailure(std::string(fixedName), "cannot read the current directory: " + reason(error));
    }
    return std::nullopt;
}

}  // namespace

std::optional<Failure> resolveName(std::string_view fixedName, std::string& name) {
    name = std::string(fixedName);
    // The file system usually ignores case: what it finds under the name is
    // the name itself, or one variant that may not be the only one.
    WIN32_FIND_DATAW found{};
    const HANDLE search = FindFirstFileW(toWide(fixedName).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return std::nullopt;
    }
    FindClose(search);
    if (toUtf8(found.cFileName) == fixedName) {
        return std::nullopt;
    }
    std::vector<std::string> variants;
    if (auto failure = listVariants(fixedName, variants)) {
        return failure;
    }
    NameChoice choice = chooseName(fixedName, variants);
    if (choice.failure) {
        return fileFailure(std::string(fixedName), *choice.failure);
    }
    name = std::move(choice.name);
    return std::nullopt;
}

}  // namespace zuntconv::platform::windows
