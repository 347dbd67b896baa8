// The fenced signal state: saved terminal settings, the break flag and its wake-up pipe.
#include "linux/signals_linux.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "dos/break_flag.h"

namespace delvo {

namespace {

// Written only outside the handlers, before savedFd makes them visible.
struct termios savedTermios;
struct termios rawTermios;
volatile sig_atomic_t savedFd = -1;
volatile sig_atomic_t cursorHidden = 0;
volatile sig_atomic_t windowChanged = 0;
volatile sig_atomic_t inputArrived = 1;
volatile sig_atomic_t continued = 0;
// The signal that asked the run to end (SIGINT, SIGTERM, SIGHUP, SIGQUIT).
volatile sig_atomic_t endSignal = 0;
int wakePipe[2] = {-1, -1};
// Fires every NudgeInterval once the run is asked to end, so that a call
// that began to block just after the flag was set (a write to a pipe whose
// reader stopped) is interrupted too and sees the flag.
timer_t nudgeTimer;
bool haveNudgeTimer = false;
constexpr long NudgeIntervalNs = 20 * 1000 * 1000;

// A terminal that is not the controlling one answers -1: treat it as ours.
bool InForeground(int fd) {
  const pid_t group = ::tcgetpgrp(fd);
  return group < 0 || group == ::getpgrp();
}

void WriteTty(int fd, const char* text, size_t size) {
  ssize_t ignored = ::write(fd, text, size);
  (void)ignored;
}

// The terminal as it was before the run, cursor shown and default colour.
void PutBack(int fd) {
  ::tcsetattr(fd, TCSANOW, &savedTermios);
  static const char restore[] = "\x1b[39m\x1b[?25h";
  WriteTty(fd, restore, sizeof restore - 1);
}

// Ctrl-C and the termination signals alike: the run is asked to end, and
// unwinds as on any other end (the terminal restored, what is open closed,
// what a drive holds back written out); main then ends the process by the
// same signal.
void OnEndSignal(int sig) {
  const int saved = errno;
  if (endSignal == 0) endSignal = sig;
  // From the background too, the run's last writes to the terminal (the
  // cursor shown again) must not stop it.
  ::signal(SIGTTOU, SIG_IGN);
  RequestBreak();
  if (wakePipe[1] >= 0) {
    const char b = 1;
    ssize_t ignored = ::write(wakePipe[1], &b, 1);
    (void)ignored;
  }
  if (haveNudgeTimer) {
    struct itimerspec every{};
    every.it_value.tv_nsec = NudgeIntervalNs;
    every.it_interval.tv_nsec = NudgeIntervalNs;
    ::timer_settime(nudgeTimer, 0, &every, nullptr);
  }
  errno = saved;
}

// Only there to interrupt a blocking call (no SA_RESTART).
void OnNudge(int) {}

void OnStop(int) {
  const int saved = errno;
  const int fd = savedFd;
  if (fd >= 0 && InForeground(fd)) PutBack(fd);
  // Stop for real: the default action, with the signal let through.
  ::signal(SIGTSTP, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTSTP);
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(SIGTSTP);
  // Here again after SIGCONT.
  struct sigaction sa{};
  sigemptyset(&sa.sa_mask);
  sa.sa_handler = OnStop;
  ::sigaction(SIGTSTP, &sa, nullptr);
  errno = saved;
}

void OnContinue(int) {
  const int saved = errno;
  const int fd = savedFd;
  // Only in the foreground: a background process changing the terminal
  // would be stopped again at once.
  if (fd >= 0 && InForeground(fd)) {
    ::tcsetattr(fd, TCSANOW, &rawTermios);
    if (cursorHidden) {
      static const char hide[] = "\x1b[?25l";
      WriteTty(fd, hide, sizeof hide - 1);
    }
    // The shell wrote over the screen meanwhile: a waiting question is
    // shown again. The wake-up pipe ends its wait.
    continued = 1;
    if (wakePipe[1] >= 0) {
      const char b = 2;
      ssize_t ignored = ::write(wakePipe[1], &b, 1);
      (void)ignored;
    }
  }
  errno = saved;
}

void OnWindowChange(int) { windowChanged = 1; }

void OnInput(int) { inputArrived = 1; }

}  // namespace

void InstallSignalHandlers() {
  if (wakePipe[0] < 0 && ::pipe2(wakePipe, O_NONBLOCK | O_CLOEXEC) != 0) {
    wakePipe[0] = wakePipe[1] = -1;
  }
  struct sigaction sa{};
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: a waiting read returns and sees the flag
  // A real-time signal of its own: SIGALRM may be a parent's alarm, passed
  // through exec, that must keep its default action.
  sa.sa_handler = OnNudge;
  ::sigaction(SIGRTMIN, &sa, nullptr);
  if (!haveNudgeTimer) {
    struct sigevent ev{};
    ev.sigev_notify = SIGEV_SIGNAL;
    ev.sigev_signo = SIGRTMIN;
    haveNudgeTimer = ::timer_create(CLOCK_MONOTONIC, &ev, &nudgeTimer) == 0;
  }
  sa.sa_handler = OnEndSignal;
  for (const int sig : EndSignals) ::sigaction(sig, &sa, nullptr);
  sa.sa_handler = OnStop;
  ::sigaction(SIGTSTP, &sa, nullptr);
  sa.sa_handler = OnContinue;
  ::sigaction(SIGCONT, &sa, nullptr);
  sa.sa_handler = OnWindowChange;
  ::sigaction(SIGWINCH, &sa, nullptr);
  sa.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &sa, nullptr);
}

void SaveTerminalForSignals(int fd, const struct termios& saved, const struct termios& raw) {
  savedTermios = saved;
  rawTermios = raw;
  savedFd = fd;
}

void RestoreTerminalForSignals() {
  const int fd = savedFd;
  if (fd < 0) return;
  savedFd = -1;
  // Sent to the background after a stop, the run left the terminal to the
  // shell already; changing it now would stop the process.
  if (InForeground(fd)) ::tcsetattr(fd, TCSANOW, &savedTermios);
}

int EndSignal() { return endSignal; }

void ForgetEndSignal() {
  endSignal = 0;
  if (haveNudgeTimer) {
    const struct itimerspec off{};
    ::timer_settime(nudgeTimer, 0, &off, nullptr);
  }
}

void EndBySignal(int sig) {
  // The default action now: the shell sees the signal (128 + its number), so
  // a loop or a "set -e" script stops as it does for every other tool.
  ::signal(sig, SIG_DFL);
  if (sig == SIGQUIT) {
    // Its default action would leave a core file in the working directory:
    // a file the run never meant to make.
    struct rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
  }
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(sig);
}

void NoteCursorHidden(bool hidden) { cursorHidden = hidden ? 1 : 0; }

int BreakWakeFd() { return wakePipe[0]; }

void DrainBreakWake() {
  if (wakePipe[0] < 0) return;
  char buf[64];
  while (::read(wakePipe[0], buf, sizeof buf) > 0) {
  }
}

int WaitForInput(int fd, int waitMs, short& revents, const std::function<void()>& woken) {
  for (;;) {
    // The break pipe is watched too: a Ctrl-C that lands between the last
    // look at the flag and the wait still ends the wait.
    struct pollfd p[2] = {{fd, POLLIN, 0}, {BreakWakeFd(), POLLIN, 0}};
    const int rc = ::poll(p, 2, waitMs);
    if (rc < 0 && errno == EINTR) {
      CheckBreak();
      if (woken) woken();
      continue;
    }
    if (rc <= 0) return rc;
    if ((p[1].revents & POLLIN) != 0) {
      DrainBreakWake();
      CheckBreak();
      if (woken) woken();
      if (p[0].revents == 0) continue;  // left over from an earlier run, or a continue
    }
    revents = p[0].revents;
    return rc;
  }
}

bool EnableInputSignal(int fd) {
  struct sigaction sa{};
  sigemptyset(&sa.sa_mask);
  // Restarted calls: the signal only marks that a key may be waiting, and
  // must not break the file operations it happens to interrupt.
  sa.sa_flags = SA_RESTART;
  sa.sa_handler = OnInput;
  if (::sigaction(SIGIO, &sa, nullptr) != 0) return false;
  inputArrived = 1;  // whatever was typed before is looked at once
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETOWN, ::getpid()) == 0 && ::fcntl(fd, F_SETFL, flags | O_ASYNC) == 0;
}

void DisableInputSignal(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_ASYNC);
}

bool TakeInputArrived() {
  if (!inputArrived) return false;
  inputArrived = 0;
  return true;
}

bool TakeContinued() {
  if (!continued) return false;
  continued = 0;
  return true;
}

bool TakeWindowChange() {
  if (!windowChanged) return false;
  windowChanged = 0;
  return true;
}

}  // namespace delvo
