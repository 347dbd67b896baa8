// Writing a whole buffer to a descriptor, for console text whose loss is no error (Linux).
#pragma once

#include <string_view>

namespace delvo {

// Writes all of `bytes`, retrying after signals; stops quietly when the
// descriptor takes no more (a terminal or stream that went away).
void WriteAllQuietly(int fd, std::string_view bytes);

}  // namespace delvo
