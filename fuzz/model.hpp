// SPDX-License-Identifier: MIT
// A deliberately literal model of the conversion, written from the rules as
// they read, step by step and without any care for speed. The fuzzers hold
// the real code against it.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text/rule/rule.hpp"

namespace model {

// Delete every double quote, then every blank.
inline std::string clean(std::string text) {
    std::string noQuotes;
    for (char c : text) {
        if (c != '"') {
            noQuotes += c;
        }
    }
    std::string result;
    for (char c : noQuotes) {
        if (c != ' ') {
            result += c;
        }
    }
    return result;
}

// Whether the number the record begins with is greater than `month` (1 to
// 12): tabs passed over, then a sign, digits and a fraction; no exponent. The
// digits are compared as text, so no digit is lost to rounding.
inline bool laterThan(const std::string& record, int month) {
    std::size_t i = 0;
    while (i < record.size() && record[i] == '\t') {
        ++i;
    }
    bool negative = false;
    if (i < record.size() && (record[i] == '+' || record[i] == '-')) {
        negative = record[i++] == '-';
    }
    std::string whole;
    std::string fraction;
    while (i < record.size() && record[i] >= '0' && record[i] <= '9') {
        whole += record[i++];
    }
    if (i < record.size() && record[i] == '.') {
        ++i;
        while (i < record.size() && record[i] >= '0' && record[i] <= '9') {
            fraction += record[i++];
        }
    }
    if (negative || (whole.empty() && fraction.empty())) {
        return false;  // zero or below: never later than a month
    }
    whole.erase(
        0, whole.find_first_not_of('0') == std::string::npos ? whole.size() : whole.find_first_not_of('0'));
    const std::string monthText = std::to_string(month);
    if (whole.size() != monthText.size()) {
        return whole.size() > monthText.size();
    }
    if (whole != monthText) {
        return whole > monthText;
    }
    return fraction.find_first_not_of('0') != std::string::npos;
}

// Insert "/" and the year in front of the first "," after the first "/".
inline std::optional<std::string> complete(const std::string& record, zuntconv::DateContext context) {
    const std::size_t slash = record.find('/');
    if (slash == std::string::npos) {
        return std::nullopt;
    }
    const std::size_t comma = record.find(',', slash);
    if (comma == std::string::npos) {
        return std::nullopt;
    }
    int year = context.currentYear;
    if (laterThan(record, context.currentMonth)) {
        year = context.currentYear - 1;
    }
    if (year == -1) {
        year = 99;
    }
    std::string result = record;
    result.insert(comma, "/" + std::to_string(year));
    return result;
}

// Insert "0" into the first ",," and search again from the start, as long as
// there is one; then a "0" after a trailing comma.
inline std::string fill(std::string record) {
    for (;;) {
        const std::size_t pair = record.find(",,");
        if (pair == std::string::npos) {
            break;
        }
        record.insert(pair + 1, "0");
    }
    if (!record.empty() && record.back() == ',') {
        record += '0';
    }
    return record;
}

struct Result {
    std::string output;
    bool failed = false;
    std::uint64_t line = 0;  // 0 with failed: the history holds only one line
};

// The lines of a history: CR LF, LF or CR ends one; a Ctrl-Z ends the file;
// a last line without a line end counts.
inline std::vector<std::string> lines(std::string_view bytes) {
    const std::size_t ctrlZ = bytes.find('\x1a');
    if (ctrlZ != std::string_view::npos) {
        bytes = bytes.substr(0, ctrlZ);
    }
    std::vector<std::string> result;
    std::string current;
    bool open = false;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c == '\r' || c == '\n') {
            result.push_back(current);
            current.clear();
            open = false;
            if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') {
                ++i;
            }
        } else {
            current += c;
            open = true;
        }
    }
    if (open) {
        result.push_back(current);
    }
    return result;
}

// What the record stream must give for `in`, the records of a history
// after its header and skipped line, each line as `header`, the filled
// record and CR LF; `line` counts from the first record.
inline Result records(std::string_view in, const std::string& header, zuntconv::DateContext context) {
    const std::vector<std::string> all = lines(in);
    Result result;
    for (std::size_t i = 0; i < all.size(); ++i) {
        const std::optional<std::string> dated = complete(clean(all[i]), context);
        if (!dated) {
            result.failed = true;
            result.line = i + 1;
            return result;
        }
        result.output += header + fill(*dated) + "\r\n";
    }
    return result;
}

inline Result convert(std::string_view history, zuntconv::DateContext context) {
    const std::vector<std::string> all = lines(history);
    Result result;
    if (all.empty()) {
        return result;
    }
    if (all.size() == 1) {
        result.failed = true;
        return result;
    }
    const std::string header = clean(all[0]);
    for (std::size_t i = 2; i < all.size(); ++i) {
        const std::optional<std::string> dated = complete(clean(all[i]), context);
        if (!dated) {
            result.failed = true;
            result.line = i + 1;
            return result;
        }
        result.output += header + "," + fill(*dated) + "\r\n";
    }
    return result;
}

}  // namespace model
