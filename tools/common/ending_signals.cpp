/*
 * Installs one handler on each given signal that still has its default action. The handler records
 * the first signal caught and can write a byte to a descriptor so that a polling loop wakes. The
 * two atomics below are the only state shared between the handler and its callers, and
 * caughtSignal reports 0 until catchSignals has run and a signal has arrived.
 */
#include "ending_signals.hpp"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

namespace kantorel::tools {

namespace {

std::atomic<int> firstSignal{0};
std::atomic<int> wakeWriteEnd{-1};

// Async-signal-safe: an atomic store and a write.
void onSignal(int number) {
    // write may change errno, and the code the signal interrupted may be about to read it.
    const int saved = errno;
    int none = 0;
    // The exchange succeeds only while the value is still 0, so a later signal never overwrites
    // the first.
    firstSignal.compare_exchange_strong(none, number);
    if (const int wake = wakeWriteEnd.load(); wake >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t written = ::write(wake, &byte, 1);
    }
    errno = saved;
}

}  // namespace

const std::vector<int>& endingSignals() {
    static const std::vector<int> kSignals = {SIGHUP,    SIGINT,  SIGQUIT, SIGPIPE, SIGALRM,
                                              SIGTERM,   SIGUSR1, SIGUSR2, SIGXCPU, SIGXFSZ,
                                              SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSTKFLT};
    return kSignals;
}

void catchSignals(const std::vector<int>& signals, int wakeDescriptor) {
    if (wakeDescriptor >= 0) wakeWriteEnd.store(wakeDescriptor);
    sigset_t caught;
    sigemptyset(&caught);
    for (const int number : signals) {
        struct sigaction current {};
        // A signal that is ignored or already handled is skipped, and so is one whose action
        // cannot be read.
        if (sigaction(number, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) continue;
        struct sigaction action {};
        action.sa_handler = onSignal;
        sigemptyset(&action.sa_mask);
        sigaction(number, &action, nullptr);
        sigaddset(&caught, number);
    }
    // Only the signals that got the handler are unblocked.
    pthread_sigmask(SIG_UNBLOCK, &caught, nullptr);
}

int caughtSignal() noexcept { return firstSignal.load(); }

std::string signalName(int signal) {
    const char* abbreviation = sigabbrev_np(signal);
    // sigabbrev_np gives the name without its prefix, so 15 becomes "SIGTERM"; an unknown number
    // such as 99 gives "signal 99".
    return abbreviation != nullptr ? std::string("SIG") + abbreviation
                                   : "signal " + std::to_string(signal);
}

}  // namespace kantorel::tools
