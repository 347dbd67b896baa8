// Whole-buffer writes for the consoles and the text files.
#include "linux/write_all_linux.h"

#include <unistd.h>

#include <cerrno>

#include "dos/break_flag.h"

namespace delvo {

int WriteAll(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) {
      // Asked to end: a reader that takes nothing (a stopped pipe reader)
      // must not hold the run.
      if (BreakRequested()) return EINTR;
      continue;
    }
    if (n < 0) return errno;
    if (n == 0) return EIO;
    done += static_cast<size_t>(n);
  }
  return 0;
}

}  // namespace delvo
