// The fenced signal state: saved terminal settings and the break flag.
#include "platform/signals_linux.h"

#include <signal.h>
#include <unistd.h>

#include <csignal>

#include "platform/break_flag.h"

namespace delvo {

namespace {

struct termios savedTermios;
volatile sig_atomic_t savedFd = -1;

void OnInterrupt(int) { RequestBreak(); }

void OnTerminate(int sig) {
  const int fd = savedFd;
  if (fd >= 0) {
    ::tcsetattr(fd, TCSANOW, &savedTermios);
    static const char restore[] = "\x1b[39m\x1b[?25h\r\n";
    ssize_t ignored = ::write(fd, restore, sizeof restore - 1);
    (void)ignored;
  }
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

}  // namespace

void InstallSignalHandlers() {
  struct sigaction sa{};
  sigemptyset(&sa.sa_mask);
  sa.sa_handler = OnInterrupt;
  sa.sa_flags = 0;  // no SA_RESTART: a waiting read returns and sees the flag
  ::sigaction(SIGINT, &sa, nullptr);
  sa.sa_handler = OnTerminate;
  ::sigaction(SIGTERM, &sa, nullptr);
  ::sigaction(SIGHUP, &sa, nullptr);
  sa.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &sa, nullptr);
}

void SaveTerminalForSignals(int fd, const struct termios& saved) {
  savedTermios = saved;
  savedFd = fd;
}

void RestoreTerminalForSignals() {
  const int fd = savedFd;
  if (fd < 0) return;
  ::tcsetattr(fd, TCSANOW, &savedTermios);
  savedFd = -1;
}

}  // namespace delvo
