// SPDX-License-Identifier: MIT
// The library's own exceptions for running out of memory or threads, turned
// into failures at the top of every thread, so that none of them ends the
// process.
#pragma once

#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

#include "failure.hpp"

namespace zuntconv {

inline constexpr const char* outOfMemory = "not enough memory to convert it";

// Runs `body` (returning std::optional<Failure>), turning a std::bad_alloc,
// std::length_error or std::system_error into a failure about `file`.
template <class Body>
std::optional<Failure> guardResources(const std::string& file, Body&& body) {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return Failure{file, 0, outOfMemory};
    } catch (const std::length_error&) {
        return Failure{file, 0, outOfMemory};
    } catch (const std::system_error& error) {
        return Failure{file, 0, "cannot convert it: " + error.code().message()};
    }
}

}  // namespace zuntconv
