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

int StreamKeyboard::ReadByte(bool wait) {
  for (;;) {
    short revents = 0;
    const int rc = WaitForInput(fd_, wait ? -1 : 0, revents);
    if (rc == 0) return NoneYet;
    if (rc < 0 || (revents & (POLLIN | POLLHUP)) == 0) return Ended;
    unsigned char c;
    const ssize_t n = ::read(fd_, &c, 1);
    if (n < 0 && errno == EINTR) {
      CheckBreak();
      continue;
    }
    return n <= 0 ? Ended : c;
  }
}

}  // namespace delvo
