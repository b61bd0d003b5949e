// For a test's child process, between fork and exec: the signals as a program started from a
// terminal finds them. A test run started from a background shell inherits SIGINT and SIGQUIT
// ignored (and perhaps a blocked mask); a program under test would then never see the signal a
// test sends it. SIGXFSZ and the like that a test sets on purpose are set after this.
#pragma once

#include <signal.h>

namespace kantorel::testing {

inline void restoreDefaultSignals() {
    for (const int number : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGXFSZ, SIGCHLD})
        ::signal(number, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

}  // namespace kantorel::testing
