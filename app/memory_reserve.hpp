// SPDX-License-Identifier: MIT
// A little memory set aside at the start and given back when an allocation
// first fails. With the address space nearly used up, the runtime's own
// emergency pool for exceptions may be empty, and the std::bad_alloc that
// reports the failure could not itself be allocated: the process would
// end with std::terminate instead of a message.
#pragma once

namespace zuntconv {

// Sets the reserve aside and arms its release; false when even the
// reserve cannot be had (then nothing may be thrown safely).
bool reserveMemoryForFailures();

}  // namespace zuntconv
