// SPDX-License-Identifier: MIT
#include "windows_paths.hpp"

#include <algorithm>

namespace zuntconv::platform::windows {

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

NameChoice chooseName(std::string_view fixedName, const std::vector<std::string>& entries) {
    std::vector<std::string> matches;
    for (const std::string& entry : entries) {
        if (entry == fixedName) {
            return {entry, std::nullopt};
        }
        if (equalsIgnoringAsciiCase(entry, fixedName)) {
            matches.push_back(entry);
        }
    }
    if (matches.empty()) {
        return {std::string(fixedName), std::nullopt};
    }
    if (matches.size() == 1) {
        return {matches.front(), std::nullopt};
    }
    std::sort(matches.begin(), matches.end());
    std::string list;
    for (const std::string& match : matches) {
        list += (list.empty() ? "" : ", ") + match;
    }
    return {std::string(fixedName), "several files match this name ignoring case: " + list};
}

std::string directoryOf(std::string_view path) {
    const std::size_t slash = path.find_last_of(R"(\/)");
    return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash + 1));
}

std::string temporaryPathFor(std::string_view target, std::string_view suffix) {
    const std::string directory = directoryOf(target);
    const std::string_view base = target.substr(directory.size());
    std::string path = directory;
    path.append(".").append(base).append(".").append(suffix);
    return path;
}

std::optional<std::string> replacedPath(std::string_view name, bool isLink, std::string_view finalPath) {
    if (!isLink) {
        return std::string(name);
    }
    if (finalPath.empty()) {
        return std::nullopt;
    }
    return std::string(finalPath);
}

std::string displayedPath(std::string_view finalPath) {
    constexpr std::string_view unc = R"(\\?\UNC\)";
    constexpr std::string_view local = R"(\\?\)";
    if (finalPath.substr(0, unc.size()) == unc) {
        return R"(\\)" + std::string(finalPath.substr(unc.size()));
    }
    if (finalPath.substr(0, local.size()) == local) {
        return std::string(finalPath.substr(local.size()));
    }
    return std::string(finalPath);
}

std::uint32_t replacementAttributes(std::optional<std::uint32_t> previous) {
    constexpr std::uint32_t kept = attribute::hidden | attribute::system | attribute::notContentIndexed;
    return (previous ? *previous & kept : 0U) | attribute::archive;
}

}  // namespace zuntconv::platform::windows
