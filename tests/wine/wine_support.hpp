// SPDX-License-Identifier: MIT
// What the tests of zuntconv.exe under wine share. The date cannot be frozen
// under wine, so expected outputs are computed for today's date (in local
// time or UTC, whichever wine took).
#pragma once

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "support.hpp"
#include "text/stream/history.hpp"

namespace zuntconv::e2e {

inline zuntconv::DateContext contextOf(const std::tm& date) {
    return {date.tm_mon + 1, (date.tm_year + 1900) % 100};
}

// Today as wine may see it: the local date, or the UTC one.
inline std::vector<zuntconv::DateContext> todays() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    std::tm utc{};
    ::localtime_r(&now, &local);
    ::gmtime_r(&now, &utc);
    return {contextOf(local), contextOf(utc)};
}

inline std::string withoutCr(std::string text) {
    std::erase(text, '\r');  // messages end in CR LF on Windows
    return text;
}

inline Outcome runExe(const Directory& dir, const std::string& arguments = "") {
    Outcome outcome = dir.runCommand("WINEDEBUG=-all " + quoted(ZUNTCONV_WINE) + " " +
                                     quoted(ZUNTCONV_BINARY) + " " + arguments);
    outcome.error = withoutCr(outcome.error);
    return outcome;
}

// The output must be what the conversion gives for one of today's dates.
inline void expectConverted(const Directory& dir, const std::string& history, const std::string& outputName) {
    const std::string output = readFile(dir / outputName);
    bool matched = false;
    for (const zuntconv::DateContext& context : todays()) {
        const zuntconv::ConversionResult expected = zuntconv::convertHistory(history, context);
        matched = matched || (!expected.fault && output == expected.output);
    }
    EXPECT_TRUE(matched) << "output of " << output.size() << " bytes differs from the conversion for today";
}

}  // namespace zuntconv::e2e
