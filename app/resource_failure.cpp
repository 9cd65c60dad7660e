// SPDX-License-Identifier: MIT
#include "resource_failure.hpp"

#include <atomic>
#include <cstdlib>
#include <new>

namespace zuntconv {

namespace {

// Enough for the exceptions and messages of a failing run, and larger than
// malloc's mmap threshold, so that freeing it gives address space back.
constexpr std::size_t reserveSize = std::size_t{256} << 10;

// Threads may run out of memory at the same moment: only one frees it.
std::atomic<void*> reserve = nullptr;

// operator new calls this when it finds no memory, and tries again: the
// reserve goes, and the next failure throws, with room for the exception.
void releaseReserve() {
    std::free(reserve.exchange(nullptr));
    std::set_new_handler(nullptr);
}

}  // namespace

bool reserveMemoryForFailures() {
    reserve = std::malloc(reserveSize);
    if (reserve == nullptr) {
        return false;
    }
    std::set_new_handler(releaseReserve);
    return true;
}

}  // namespace zuntconv
