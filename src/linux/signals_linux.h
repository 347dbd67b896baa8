// Signal handling (Linux): Ctrl-C and the termination signals as a break
// request, the terminal given back on suspension.
#pragma once

#include <signal.h>
#include <termios.h>

#include <functional>

namespace delvo {

// The signals that end a run: each requests a break, the run unwinds, and
// the process then ends by that signal (EndBySignal).
constexpr int EndSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// SIGINT, SIGTERM, SIGHUP and SIGQUIT request a break (and from then on
// interrupt every blocking call within a few tens of milliseconds, so that
// no wait keeps the run from ending); SIGPIPE is ignored (a write answers
// EPIPE); SIGTSTP restores the terminal before stopping and SIGCONT puts
// the run's settings back; SIGWINCH notes a new screen size.
void InstallSignalHandlers();

// The first signal that asked the run to end; 0 when none did.
int EndSignal();
// Forgets it, and stops interrupting blocking calls (for a test that runs again).
void ForgetEndSignal();
// Ends the process by `sig`'s default action (without a core file), once
// the run has unwound and the terminal is restored. Returns only when the
// signal did not end the process.
void EndBySignal(int sig);

// The terminal settings to restore (`saved`) and the run's own (`raw`), kept
// where a signal handler may reach them.
void SaveTerminalForSignals(int fd, const struct termios& saved, const struct termios& raw);
// Puts the saved settings back (also used on every orderly end).
void RestoreTerminalForSignals();
// Whether the cursor is hidden now, so that a stop can show it and a
// continue hide it again.
void NoteCursorHidden(bool hidden);

// Becomes readable when a break is requested: a waiting poll includes it,
// so that a Ctrl-C arriving just before the wait still ends it. -1 when
// there is none.
int BreakWakeFd();
// Empties the wake-up pipe (a break of an earlier run may have left bytes).
void DrainBreakWake();

// Waits up to `waitMs` (-1: no limit) for input on `fd`, the one keyboard
// wait: a break request ends it (CheckBreak throws), and after each signal
// or wake-up `woken` is called (when set) before the wait goes on. Answers
// poll's count (0: the time ran out, below 0: poll failed) and, when
// positive, what poll told of `fd` in `revents`.
int WaitForInput(int fd, int waitMs, short& revents, const std::function<void()>& woken = {});

// Asks for SIGIO when input arrives on the terminal `fd`, so that a
// keyboard poll can skip the system call while nothing came. False when the
// terminal cannot tell: then every poll must look.
bool EnableInputSignal(int fd);
void DisableInputSignal(int fd);
// True when input may have arrived since the last call (and at first);
// clears the mark, so call it before looking.
bool TakeInputArrived();

// True once after the run was continued in the foreground after a stop
// (Ctrl-Z, then fg); the wake-up pipe became readable then too.
bool TakeContinued();

// True once after the window size changed.
bool TakeWindowChange();

}  // namespace delvo
