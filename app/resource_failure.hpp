// SPDX-License-Identifier: MIT
// Running out of memory or threads: the one place where the library's
// exceptions for it are caught. They become values here, at the top of
// every thread and around every step that can make do with less, so that
// none of them ends the process. A reserve of memory set aside at the start
// makes sure the exception can be had at all.
#pragma once

#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

#include "failure.hpp"

namespace zuntconv {

inline constexpr const char* outOfMemory = "not enough memory to convert it";

// Sets a little memory aside, given back when an allocation first fails:
// with the address space nearly used up, the runtime's own emergency pool
// for exceptions may be empty, and the std::bad_alloc that reports the
// failure could not itself be allocated; the process would end with
// std::terminate instead of a message. False when even the reserve cannot
// be had (then nothing may be thrown safely).
bool reserveMemoryForFailures();

// What stopped a step for want of resources. Nothing is allocated to
// record it: memory may be what ran out.
struct Shortage {
    enum Kind { none, memory, threads } kind = none;
    std::error_code cause;  // for threads: why the system gave none

    explicit operator bool() const { return kind != none; }
};

// Runs `step` (returning nothing) and tells what, if anything, stopped it
// for want of memory (std::bad_alloc, std::length_error) or of threads
// (std::system_error).
template <class Step>
Shortage shortageIn(Step&& step) {
    try {
        step();
    } catch (const std::bad_alloc&) {
        return {Shortage::memory, {}};
    } catch (const std::length_error&) {
        return {Shortage::memory, {}};
    } catch (const std::system_error& error) {
        return {Shortage::threads, error.code()};
    }
    return {};
}

// Runs `body` (returning std::optional<Failure>); a shortage that stops it
// is a failure about `file`.
template <class Body>
std::optional<Failure> guardResources(const std::string& file, Body&& body) {
    std::optional<Failure> result;
    const Shortage shortage = shortageIn([&] { result = body(); });
    if (shortage.kind == Shortage::memory) {
        return Failure{file, 0, outOfMemory};
    }
    if (shortage) {
        return Failure{file, 0, "cannot convert it: " + shortage.cause.message()};
    }
    return result;
}

}  // namespace zuntconv
