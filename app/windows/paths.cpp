// SPDX-License-Identifier: MIT
#include "windows/paths.hpp"

namespace zuntconv::platform::windows {

// Works on path strings and attribute bits alone, with no look at the disk. The directory part
// keeps its final separator, so a temporary path is joined from directory and base name without
// adding one. A final path is shortened for display only.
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
    // Tested first because it begins with the shorter prefix: "\\?\UNC\server\share" becomes
    // "\\server\share", not "UNC\server\share".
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
    // A previous 0x23 (read-only, hidden, archive) gives 0x22: read-only is dropped.
    return (previous ? *previous & kept : 0U) | attribute::archive;
}

}  // namespace zuntconv::platform::windows
