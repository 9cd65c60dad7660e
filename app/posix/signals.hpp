// SPDX-License-Identifier: MIT
// The signals that would end the run (the real-time ones and those of
// faults among them): each removes the temporary output first and then ends
// the process as it would have without a handler.
#pragma once

#include <csignal>

namespace zuntconv::platform::posix {

// Installs the handlers; a signal that was ignored at start stays ignored.
void installSignalHandlers();

// Blocks the handled signals for the life of the object, so that the
// temporary file and the handlers' record of it change together, and so
// that nothing can interrupt a rewrite in place half way.
class SignalBlock {
public:
    SignalBlock();
    SignalBlock(const SignalBlock&) = delete;
    SignalBlock& operator=(const SignalBlock&) = delete;
    ~SignalBlock();

    // Past the point of no return (the new output is in place, or its
    // rewrite in place has begun): the signals stay blocked until the
    // process ends, so that no signal can report the run as cut short.
    void holdToTheEnd();

private:
    sigset_t previous_{};
    bool held_ = false;
};

// Ignores SIGPIPE for the life of the object: writing to a closed pipe
// then fails with EPIPE instead of ending the process.
class SigpipeIgnored {
public:
    SigpipeIgnored();
    SigpipeIgnored(const SigpipeIgnored&) = delete;
    SigpipeIgnored& operator=(const SigpipeIgnored&) = delete;
    ~SigpipeIgnored();

private:
    struct sigaction previous_ {};
    bool saved_ = false;
};

}  // namespace zuntconv::platform::posix
