// SPDX-License-Identifier: MIT
// Preloaded with libfaketime into a 32-bit build's program under test.
// Debian's 32-bit libfaketime fakes the calls of programs with a 32-bit
// time_t only; this program, built with 64-bit times, reads the clock
// through time() under its 64-bit name, __time64, which this file defines
// (compiled with 64-bit times, its time() is that name). It takes the fake
// time from libfaketime's own variables, in the one form the tests set:
// FAKETIME_FMT=%s and FAKETIME as seconds since the epoch, so a date past
// 2038 reaches the program as it is.
#include <cerrno>
#include <cstdlib>
#include <ctime>

static_assert(sizeof(std::time_t) == 8, "built with 64-bit times, as the program is");

extern "C" __attribute__((visibility("default"))) std::time_t time(std::time_t* result) noexcept {
    std::time_t now = 0;
    const char* format = std::getenv("FAKETIME_FMT");
    const char* fake = std::getenv("FAKETIME");
    char* end = nullptr;
    errno = 0;
    const long long seconds = fake != nullptr ? std::strtoll(fake, &end, 10) : 0;
    const bool faked = format != nullptr && format[0] == '%' && format[1] == 's' && format[2] == '\0' &&
                       fake != nullptr && end != fake && *end == '\0' && errno == 0;
    if (faked) {
        now = seconds;
    } else {
        std::timespec clock{};
        now = ::clock_gettime(CLOCK_REALTIME, &clock) == 0 ? clock.tv_sec : static_cast<std::time_t>(-1);
    }
    if (result != nullptr) {
        *result = now;
    }
    return now;
}
