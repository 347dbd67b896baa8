// Plain-line console and stream keyboard for runs without a terminal.
#include "linux/plain_console_linux.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "dos/break_flag.h"
#include "linux/signals_linux.h"
#include "linux/write_all_linux.h"

namespace delvo {

// Lines end with LF alone: they are for a person or a script on Linux.
PlainConsole::PlainConsole(int fd) : LineConsole([fd](std::string_view bytes) { WriteAllQuietly(fd, bytes); }, "\n") {}

bool StreamKeyboard::Take(int waitMs) {
  if (have_) return true;
  while (!eof_) {
    short revents = 0;
    const int rc = WaitForInput(fd_, waitMs, revents);
    if (rc == 0) return false;
    if (rc < 0 || (revents & (POLLIN | POLLHUP)) == 0) {
      eof_ = true;
      break;
    }
    char c;
    const ssize_t n = ::read(fd_, &c, 1);
    if (n < 0 && errno == EINTR) {
      CheckBreak();
      continue;
    }
    if (n <= 0) {
      eof_ = true;
      break;
    }
    next_ = c;
    have_ = true;
    return true;
  }
  return false;
}

bool StreamKeyboard::KeyPressed() {
  CheckBreak();
  // Only an Esc sent ahead is a key pressed during a walk; any other byte
  // begins the answer to the next question and waits for it.
  return Take(0) && next_ == 27;
}

char StreamKeyboard::ReadKey() {
  CheckBreak();
  console_.Flush();
  if (!Take(-1)) return 27;  // at the end of the input: as Esc, nothing without a key
  have_ = false;
  const char key = next_;
  // Esc ends the run: nothing more is read (the rest of its line may never come).
  if (key == 27) return key;
  // One answer is one line: the rest of it goes with its first byte.
  for (char c = key; c != '\n';) {
    if (!Take(-1)) break;
    have_ = false;
    c = next_;
  }
  return key == '\n' ? 13 : key;  // an empty line is Enter
}

}  // namespace delvo
