// SPDX-License-Identifier: MIT
// The month a record begins with, read from its bytes as they come, a piece
// at a time, so that a record need never be held whole: the year rule's one
// reading of the month (isLaterMonth runs it over a whole record).
#pragma once

#include <cstddef>

namespace zuntconv {

class MonthReader {
public:
    // Takes the record's next raw bytes; quotes and blanks are skipped as
    // cleaning drops them. Once the number has ended, further bytes change
    // nothing.
    void feed(const char* raw, std::size_t n);

    [[nodiscard]] bool ended() const { return phase_ == Phase::ended; }

    // True when the number read is a later month than `currentMonth`.
    [[nodiscard]] bool isLater(int currentMonth) const;

private:
    enum class Phase { tabs, whole, fraction, ended };

    void take(char c);

    Phase phase_ = Phase::tabs;
    bool negative_ = false;
    bool anyDigit_ = false;
    bool fraction_ = false;  // a fraction digit other than 0
    long long whole_ = 0;    // capped: a long run of digits cannot overflow
};

}  // namespace zuntconv
