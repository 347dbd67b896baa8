// Terminal console and keyboard: SGR colours, raw mode, escape-sequence keys.
#include "linux/terminal_linux.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "dos/break_flag.h"
#include "console/key_decoder.h"
#include "dos/run_end.h"
#include "linux/signals_linux.h"
#include "linux/write_all_linux.h"

namespace delvo {

namespace {

// Escape-sequence bytes are consumed within this time, as terminals send
// them in one burst.
constexpr int SequenceWaitMs = 40;

}  // namespace

TerminalConsole::TerminalConsole(int ttyFd, bool noColor, Clock now) : BufferedScreen(noColor, now), fd_(ttyFd) {
  TakeSize();
}

TerminalConsole::~TerminalConsole() { Flush(); }

void TerminalConsole::TakeSize() {
  struct winsize ws{};
  if (::ioctl(fd_, TIOCGWINSZ, &ws) == 0) Resize(ws.ws_row, ws.ws_col);
}

void TerminalConsole::CheckSize(bool force) {
  if (TakeWindowChange() || force) TakeSize();
}

void TerminalConsole::Send(std::string_view bytes) { WriteAllQuietly(fd_, bytes); }

void TerminalConsole::CursorShown(bool visible) { NoteCursorHidden(!visible); }

TerminalKeyboard::TerminalKeyboard(int ttyFd, Console& console, QuestionRow* row)
    : QueuedKeyboard(console), fd_(ttyFd), row_(row) {
  struct termios saved{};
  if (::tcgetattr(fd_, &saved) != 0) return;
  // No echo, no line editing, no flow control, CR as typed; ISIG stays, so
  // Ctrl-C and Ctrl-Z still reach the signal handlers. Output processing
  // stays too: the tracker counts LF as a new line at column 1.
  struct termios raw = saved;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | IEXTEN);
  raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  SaveTerminalForSignals(fd_, saved, raw);
  // TCSANOW, not TCSAFLUSH: keys typed ahead of the run stay waiting.
  raw_ = ::tcsetattr(fd_, TCSANOW, &raw) == 0;
  signalled_ = raw_ && EnableInputSignal(fd_);
}

TerminalKeyboard::~TerminalKeyboard() { EndRun(); }

void TerminalKeyboard::EndRun() {
  if (signalled_) DisableInputSignal(fd_);
  signalled_ = false;
  if (!raw_) return;
  RestoreTerminalForSignals();
  raw_ = false;
}

void TerminalKeyboard::Fill(int waitMs) {
  for (;;) {
    short revents = 0;
    const int rc = WaitForInput(fd_, waitMs, revents, [this, &waitMs] { TakeContinue(waitMs); });
    if (rc <= 0) break;
    if ((revents & POLLIN) == 0) {
      eof_ = (revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
      break;
    }
    char buf[256];
    const ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) {
      CheckBreak();
      continue;
    }
    if (n <= 0) {
      eof_ = true;
      break;
    }
    bytes_.append(buf, static_cast<size_t>(n));
    // Whatever else is already there is taken too, without waiting.
    waitMs = 0;
  }
  DecodedKeys d = DecodeKeys(bytes_, false);
  if (d.Consumed < bytes_.size()) {
    // An Esc or a sequence cut short: give the rest of it a moment to
    // arrive, however many pieces it comes in.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(SequenceWaitMs);
    while (d.Consumed < bytes_.size()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      struct pollfd p{fd_, POLLIN, 0};
      const int rc = ::poll(&p, 1, static_cast<int>(left.count()));
      if (rc < 0 && errno == EINTR) {
        CheckBreak();
        continue;
      }
      if (rc <= 0 || (p.revents & POLLIN) == 0) break;
      char buf[64];
      const ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n <= 0) break;
      bytes_.append(buf, static_cast<size_t>(n));
      d = DecodeKeys(bytes_, false);
    }
    d = DecodeKeys(bytes_, true);
  }
  Keys() += d.Keys;
  bytes_.erase(0, d.Consumed);
}

void TerminalKeyboard::Look() {
  // A poll per listed entry would cost a system call each; while no input
  // has arrived since the last look there is nothing to find.
  if (!signalled_ || TakeInputArrived()) Fill(0);
}

void TerminalKeyboard::TakeContinue(int waitMs) {
  // Only a wait for a question's key shows it again; a continue during a
  // walk has no question to show.
  if (TakeContinued() && waitMs < 0 && row_ != nullptr) row_->ShowAgain();
}

void TerminalKeyboard::BeforeQuestion() {
  TakeContinued();  // a stop before this question showed no question
}

bool TerminalKeyboard::WaitForKeys() {
  if (eof_) return false;  // the terminal is gone: no key can ever come
  Fill(-1);
  return true;
}

}  // namespace delvo
