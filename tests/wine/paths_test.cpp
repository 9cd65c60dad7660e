// SPDX-License-Identifier: MIT
// The Windows side's name, path and attribute decisions, run natively: among
// them the symbolic-link case, whose links wine cannot make.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "windows/paths.hpp"

namespace {

using namespace zuntconv::platform::windows;

TEST(WindowsPaths, TemporaryFileSitsBesideTheReplacedFile) {
    struct Case {
        std::string target;
        std::string temporary;
        std::string directory;
    };
    const std::vector<Case> cases = {
        {"ZUNTMETA.PRN", ".ZUNTMETA.PRN.0a1b2c", ""},
        {"zuntmeta.prn", ".zuntmeta.prn.0a1b2c", ""},
        // The final path of a link's target, as GetFinalPathNameByHandle gives it.
        {R"(\\?\C:\data\real.prn)", R"(\\?\C:\data\.real.prn.0a1b2c)", R"(\\?\C:\data\)"},
        {R"(\\?\UNC\server\share\out\ZUNTMETA.PRN)", R"(\\?\UNC\server\share\out\.ZUNTMETA.PRN.0a1b2c)",
         R"(\\?\UNC\server\share\out\)"},
        {R"(sub/dir\file)", R"(sub/dir\.file.0a1b2c)", R"(sub/dir\)"},
        {"dir/file", "dir/.file.0a1b2c", "dir/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        EXPECT_EQ(temporaryPathFor(c.target, "0a1b2c"), c.temporary);
        EXPECT_EQ(directoryOf(c.target), c.directory);
    }
}

TEST(WindowsPaths, LinkIsReplacedThroughItsFinalPath) {
    EXPECT_EQ(replacedPath("ZUNTMETA.PRN", false, ""), "ZUNTMETA.PRN");
    EXPECT_EQ(replacedPath("ZUNTMETA.PRN", false, R"(\\?\C:\ignored)"), "ZUNTMETA.PRN");
    EXPECT_EQ(replacedPath("ZUNTMETA.PRN", true, R"(\\?\D:\shared\meta.prn)"), R"(\\?\D:\shared\meta.prn)");
    // A link whose target cannot be found is refused, not replaced itself.
    EXPECT_EQ(replacedPath("ZUNTMETA.PRN", true, ""), std::nullopt);

    EXPECT_EQ(displayedPath(R"(\\?\D:\shared\)"), R"(D:\shared\)");
    EXPECT_EQ(displayedPath(R"(\\?\UNC\server\share\)"), R"(\\server\share\)");
    EXPECT_EQ(displayedPath(R"(sub\)"), R"(sub\)");
}

TEST(WindowsPaths, ReplacementKeepsWhatDescribesTheFile) {
    using namespace attribute;
    struct Case {
        std::optional<std::uint32_t> previous;
        std::uint32_t expected;
    };
    const std::vector<Case> cases = {
        {std::nullopt, archive},  // a new output, as Windows creates files
        {0x80, archive},          // FILE_ATTRIBUTE_NORMAL
        {archive, archive},
        {0, archive},  // archive cleared by a backup: the new contents need one
        {hidden, hidden | archive},
        {attribute::system | archive, attribute::system | archive},
        {hidden | attribute::system | notContentIndexed,
         hidden | attribute::system | notContentIndexed | archive},
        // Not carried over: read-only (refused before), compression, sparse, temporary, offline.
        {readOnly | hidden | 0x800 | 0x200 | 0x100 | 0x1000, hidden | archive},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.previous ? *c.previous : 0xffffffffU);
        EXPECT_EQ(replacementAttributes(c.previous), c.expected);
    }
}

}  // namespace
