// SPDX-License-Identifier: MIT
#include "posix/signals.hpp"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "posix/temporary_file.hpp"

namespace zuntconv::platform::posix {

namespace {

// The signals whose default action ends the process and that can be caught,
// apart from the real-time ones and those of faults, below. SIGXFSZ has a
// handler of its own.
constexpr int fatalSignals[] = {SIGINT,  SIGTERM,   SIGHUP,  SIGQUIT, SIGPIPE, SIGXCPU, SIGALRM,  SIGUSR1,
                                SIGUSR2, SIGVTALRM, SIGPROF, SIGABRT, SIGPOLL, SIGPWR,  SIGSTKFLT};

// The signals that a fault in the program itself raises. Whoever had them
// before us (a sanitizer, say) gets them after the temporary file is gone.
constexpr int faultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS};
struct sigaction faultPrevious[NSIG];

// Calls `use` with every signal that removes the temporary output.
template <class Use>
void forEachEndingSignal(Use&& use) {
    for (int signal : fatalSignals) {
        use(signal);
    }
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) {
        use(signal);
    }
    for (int signal : faultSignals) {
        use(signal);
    }
}

extern "C" void onFatalSignal(int signal) {
    TemporaryFile::removeOnSignal();
    // The handler was installed with SA_RESETHAND: the signal, raised again,
    // is delivered with its default action when the handler returns.
    std::raise(signal);
}

// A fault of the program's own happens again when the faulting instruction
// is run again on return, now with the earlier action; a fault signal sent
// by someone else, and SIGTRAP and SIGSYS, which do not come again, are
// raised again.
extern "C" void onFaultSignal(int signal, siginfo_t* info, void* /*context*/) {
    TemporaryFile::removeOnSignal();
    sigaction(signal, &faultPrevious[signal], nullptr);
    if (info == nullptr || info->si_code <= 0 || signal == SIGTRAP || signal == SIGSYS) {
        std::raise(signal);
    }
}

// A write past the file-size limit raises SIGXFSZ as if the process had
// sent it to itself; that write then fails with EFBIG, which the run
// reports as a write error. Only a SIGXFSZ sent by someone else ends the run.
extern "C" void onFileSizeSignal(int signal, siginfo_t* info, void* /*context*/) {
    if (info == nullptr || info->si_code == SI_KERNEL ||
        (info->si_code == SI_USER && info->si_pid == ::getpid())) {
        return;
    }
    TemporaryFile::removeOnSignal();
    struct sigaction original {};
    original.sa_handler = SIG_DFL;
    sigemptyset(&original.sa_mask);
    sigaction(signal, &original, nullptr);
    std::raise(signal);
}

// The two signals below SIGRTMIN that the C library keeps for itself (thread
// cancellation and setting ids in every thread). Its sigaction() and
// sigprocmask() refuse them, so a SignalBlock cannot hold them; this program
// never cancels a thread or changes its ids, so they are ignored for the
// whole run instead, with the system call itself.
constexpr int librarySignals[] = {32, 33};

// The kernel's struct sigaction, as rt_sigaction takes it.
constexpr std::size_t kernelSignalBytes = (NSIG - 1 + 7) / 8;
struct KernelAction {
#if defined(__mips__)
    unsigned int flags;
    void (*handler)(int);
#else
    void (*handler)(int);
    unsigned long flags;
    void (*restorer)();
#endif
    unsigned long mask[kernelSignalBytes / sizeof(unsigned long)];
};

// Ignores each of them that still has its default action (the library may
// have taken one for itself already, and keeps it then).
void ignoreLibrarySignals() {
    for (int signal : librarySignals) {
        KernelAction current{};
        if (signal >= SIGRTMIN ||
            ::syscall(SYS_rt_sigaction, signal, nullptr, &current, kernelSignalBytes) != 0 ||
            current.handler != SIG_DFL) {
            continue;
        }
        KernelAction ignore{};
        ignore.handler = SIG_IGN;
        static_cast<void>(::syscall(SYS_rt_sigaction, signal, &ignore, nullptr, kernelSignalBytes));
    }
}

bool ignoredAtStart(int signal) {
    struct sigaction current {};
    return sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

bool isFault(int signal) {
    for (int fault : faultSignals) {
        if (fault == signal) {
            return true;
        }
    }
    return false;
}

sigset_t handledSignals() {
    sigset_t set;
    sigemptyset(&set);
    forEachEndingSignal([&set](int signal) { sigaddset(&set, signal); });
    sigaddset(&set, SIGXFSZ);
    return set;
}

}  // namespace

void installSignalHandlers() {
    ignoreLibrarySignals();
    forEachEndingSignal([](int signal) {
        if (ignoredAtStart(signal)) {
            return;  // ignored by whoever started us (nohup, say): keep it so
        }
        struct sigaction action {};
        if (isFault(signal)) {
            action.sa_sigaction = onFaultSignal;
            action.sa_flags = SA_SIGINFO;
            sigfillset(&action.sa_mask);
            sigaction(signal, &action, &faultPrevious[signal]);
            return;
        }
        action.sa_handler = onFatalSignal;
        action.sa_flags = static_cast<int>(SA_RESETHAND);
        sigfillset(&action.sa_mask);
        sigaction(signal, &action, nullptr);
    });
    if (!ignoredAtStart(SIGXFSZ)) {
        struct sigaction action {};
        action.sa_sigaction = onFileSizeSignal;
        action.sa_flags = SA_SIGINFO | SA_RESTART;
        sigfillset(&action.sa_mask);
        sigaction(SIGXFSZ, &action, nullptr);
    }
}

SignalBlock::SignalBlock() {
    const sigset_t set = handledSignals();
    pthread_sigmask(SIG_BLOCK, &set, &previous_);
}

SignalBlock::~SignalBlock() {
    if (!held_) {
        pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }
}

void SignalBlock::holdToTheEnd() {
    held_ = true;
}

SigpipeIgnored::SigpipeIgnored() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    saved_ = sigaction(SIGPIPE, &ignore, &previous_) == 0;
}

SigpipeIgnored::~SigpipeIgnored() {
    if (saved_) {
        sigaction(SIGPIPE, &previous_, nullptr);
    }
}

}  // namespace zuntconv::platform::posix
