// SPDX-License-Identifier: MIT
#include "posix/names.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <vector>

#include "name_choice.hpp"
#include "posix/common.hpp"

namespace zuntconv::platform::posix {

std::optional<Failure> resolveName(std::string_view fixedName, std::string& name) {
    name = std::string(fixedName);
    struct stat status {};
    // lstat lets a dangling link count as existing. An error other than ENOENT also keeps the
    // fixed name, leaving it to the later opening to report.
    if (::lstat(name.c_str(), &status) == 0 || errno != ENOENT) {
        return std::nullopt;
    }
    DIR* directory = ::opendir(".");
    if (directory == nullptr) {
        return std::nullopt;
    }
    std::vector<std::string> matches;
    // readdir returns null both at the end and on an error, and only errno tells them apart, so it
    // is cleared before each call.
    errno = 0;
    while (const dirent* entry = ::readdir(directory)) {
        if (equalsIgnoringAsciiCase(entry->d_name, fixedName)) {
            matches.emplace_back(entry->d_name);
        }
        errno = 0;
    }
    // Saved before closedir, which may overwrite errno.
    const int readError = errno;
    ::closedir(directory);
    if (readError != 0) {
        return fileFailure(name, "cannot read the current directory: " + reason(readError));
    }
    NameChoice choice = chooseName(fixedName, matches);
    if (choice.failure) {
        return fileFailure(name, *choice.failure);
    }
    name = std::move(choice.name);
    return std::nullopt;
}

}  // namespace zuntconv::platform::posix
