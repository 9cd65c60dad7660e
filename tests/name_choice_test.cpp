// SPDX-License-Identifier: MIT
// The choice among a directory's entries for a fixed name, which both
// systems make with the same function.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "name_choice.hpp"

namespace {

using zuntconv::chooseName;
using zuntconv::NameChoice;

// The listings are plain vectors, so names that differ only in case can be tried even on a file
// system that could not hold both.
TEST(NameChoice, ExactNameElseItsOneVariantInAnotherCase) {
    struct Case {
        std::vector<std::string> entries;
        // With no match, or with several and none exact, this is the wanted name itself, not an
        // entry.
        std::string name;
        std::optional<std::string> failure;
    };
    // The matches follow in byte order, not in the order of the entries: capitals sort before
    // small letters, so "zunthisT.prn", though first in its row, comes between "Zunthist.prn" and
    // "zunthist.prn".
    const std::string several = "several files match this name ignoring case: ";
    const std::vector<Case> cases = {
        {{}, "ZUNTHIST.PRN", std::nullopt},
        {{"other.txt", "ZUNTHIST.PRN.bak"}, "ZUNTHIST.PRN", std::nullopt},
        {{"zunthist.prn"}, "zunthist.prn", std::nullopt},
        {{"a", "ZuntHist.Prn", "b"}, "ZuntHist.Prn", std::nullopt},
        {{"zunthist.prn", "ZUNTHIST.PRN"}, "ZUNTHIST.PRN", std::nullopt},  // the exact name wins
        {{"zunthist.prn", "ZuntHist.prn"}, "ZUNTHIST.PRN", several + "ZuntHist.prn, zunthist.prn"},
        {{"zunthisT.prn", "x", "Zunthist.prn", "zunthist.prn"},
         "ZUNTHIST.PRN",
         several + "Zunthist.prn, zunthisT.prn, zunthist.prn"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.entries));
        const NameChoice choice = chooseName("ZUNTHIST.PRN", c.entries);
        EXPECT_EQ(choice.name, c.name);
        EXPECT_EQ(choice.failure, c.failure);
    }
}

}  // namespace
