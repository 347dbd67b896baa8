// Signal handling (Linux): Ctrl-C as a break request, the terminal restored on termination.
#pragma once

#include <termios.h>

namespace delvo {

// SIGINT requests a break; SIGPIPE is ignored (a write answers EPIPE);
// SIGTERM and SIGHUP restore the saved terminal and end the process by the
// signal's default action.
void InstallSignalHandlers();

// The terminal settings to restore, kept where a signal handler may reach them.
void SaveTerminalForSignals(int fd, const struct termios& saved);
// Puts the saved settings back (also used on every orderly end).
void RestoreTerminalForSignals();

}  // namespace delvo
