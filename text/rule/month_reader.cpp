// SPDX-License-Identifier: MIT
#include "text/rule/month_reader.hpp"

#include "text/rule/rule.hpp"

namespace zuntconv {

namespace {

// Reads the number at a record's front one byte at a time, so its pieces may be split anywhere.
// feed passes on the bytes that cleaning keeps, take moves the phase forward and never back, and
// isLater compares what has been gathered.
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Large enough that a capped value still compares correctly with any month.
constexpr long long wholeCap = 1'000'000;

}  // namespace

void MonthReader::feed(const char* raw, std::size_t n) {
    for (std::size_t i = 0; i < n && phase_ != Phase::ended; ++i) {
        if (!isDropped(raw[i])) {
            take(raw[i]);
        }
    }
}

void MonthReader::take(char c) {
    switch (phase_) {
        case Phase::tabs:
            if (c == '\t') {
                return;
            }
            if (c == '+' || c == '-') {
                negative_ = c == '-';
                phase_ = Phase::whole;
                return;
            }
            // This byte already belongs to the number, so it must still be judged as a digit or a
            // point below.
            phase_ = Phase::whole;
            [[fallthrough]];
        case Phase::whole:
            if (isDigit(c)) {
                anyDigit_ = true;
                // Tested before the digit is added, so whole_ never exceeds 9,999,999.
                if (whole_ < wholeCap) {
                    whole_ = whole_ * 10 + (c - '0');
                }
                return;
            }
            phase_ = c == '.' ? Phase::fraction : Phase::ended;
            return;
        case Phase::fraction:
            if (isDigit(c)) {
                anyDigit_ = true;
                fraction_ = fraction_ || c != '0';
                return;
            }
            phase_ = Phase::ended;
            return;
        case Phase::ended:
            return;
    }
}

bool MonthReader::isLater(int currentMonth) const {
    if (!anyDigit_) {
        return 0 > currentMonth;
    }
    const long long month = currentMonth;
    if (!negative_) {
        // Against month 12, 12.5 is later but 12.0 is not.
        return whole_ > month || (whole_ == month && fraction_);
    }
    // -(whole.fraction) > month  <=>  whole.fraction < -month
    return month < 0 && whole_ < -month;
}

}  // namespace zuntconv
