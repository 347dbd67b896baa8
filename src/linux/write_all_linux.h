// Writing a whole buffer to a descriptor (Linux): the one write loop.
#pragma once

#include <string_view>

namespace delvo {

// Writes all of `bytes` to `fd`, retrying after signals. Answers 0, or the
// errno of the write that failed (EIO for a write that took nothing);
// EINTR when a signal interrupted it once a break was requested.
int WriteAll(int fd, std::string_view bytes);

// The same for console text, whose loss is no error: stops quietly when the
// descriptor takes no more (a terminal or stream that went away).
inline void WriteAllQuietly(int fd, std::string_view bytes) { (void)WriteAll(fd, bytes); }

}  // namespace delvo
