// The signals that end a program, caught so that it can end in its own way: outputs cleaned up,
// settings saved. A signal that was ignored when the program started (nohup's SIGHUP, a parent's
// SIGPIPE or SIGXFSZ) stays ignored.
#pragma once

#include <string>
#include <vector>

namespace kantorel::tools {

// Every signal whose default action ends the process and that a program can catch.
const std::vector<int>& endingSignals();

// Catches each of `signals` whose action is the default one, and unblocks it: a mask inherited
// from the parent (some launchers block signals) would make the program deaf to it. The handler
// records the first signal caught and, when wakeDescriptor is not -1, writes one byte to it (the
// write end of a non-blocking pipe, for a program that waits in poll).
void catchSignals(const std::vector<int>& signals, int wakeDescriptor = -1);

// [any thread] The first signal caught, or 0.
int caughtSignal() noexcept;

// The exit status a shell gives a program that a signal ended: 128 + its number.
inline int exitStatusAfter(int signal) { return 128 + signal; }

// "SIGHUP", "SIGTERM", ...
std::string signalName(int signal);

}  // namespace kantorel::tools
