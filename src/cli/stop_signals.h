// SPDX-License-Identifier: GPL-3.0-or-later
// SIGINT, SIGTERM and SIGHUP while the command line runs its verbs.
//
// A signal must never cut a command between its reports (half a parameter
// block written, a servo left in its boot loader, a temporary file left
// behind). So the three signals are blocked while verbs run and read from a
// signalfd: the verbs look at what arrived between commands, between the
// steps of an update and while they wait, and end through their own exits.
#pragma once

#include <string>

namespace servoprog::cli {

// Blocks the three signals for this thread and those it starts, and opens the
// descriptor they are read from. Safe to call more than once.
void HoldStopSignals();

// Takes in what has arrived. True once any of the three has come.
bool StopRequested();
// How many of `signal` have come (SIGINT, SIGTERM or SIGHUP).
int StopCount(int signal);
// The first one that came (0 while none has).
int FirstStopSignal();
// Forgets the SIGINTs that came: a verb that ends on Ctrl-C as its normal way
// to stop (batch) has dealt with them.
void ForgetInterrupts();
// The descriptor that becomes readable when a signal arrives (for a wait on
// other input); -1 when the signals are not held. Asked for anew for each wait:
// while an update is armed it is the watcher's notice.
int StopSignalFd();

// The way out of an exchange that does not come back. An update calls
// ArmForcedExit(n) as it starts: once n SIGINTs have come (the ones the update
// takes as its way to stop), the next one ends the process at once: it writes
// the texts last given to SetForcedExitText (what state each servo under
// update is left in) to stderr and exits 130, with no further exchange. That
// holds wherever the update is when the signals come: between its steps, in
// the step that takes the n-th one in, or in an exchange that never returns
// (a watcher thread reads the signals while an update is armed). All three
// work per thread: each update (one per adapter under --all-adapters) arms its
// own thread and keeps its own text, and the forced exit says every text set
// and not yet taken back. DisarmForcedExit takes this thread's text back and
// holds SIGINT in it again; the last armed thread to disarm restores SIGINT
// as before. SetForcedExitText may be called at any time; the exit always
// writes whole texts.
void ArmForcedExit(int after_interrupts);
void DisarmForcedExit();
void SetForcedExitText(const std::string& text);

// "SIGINT", "SIGTERM", "SIGHUP".
std::string StopSignalName(int signal);
// 128 + the signal's number, as a shell reports a process the signal ended.
int StopExitCode(int signal);

}  // namespace servoprog::cli
