// A file descriptor with one owner (Linux).
#pragma once

#include <unistd.h>

#include "dos/unique_resource.h"

namespace delvo {

struct FdTraits {
  using Handle = int;
  static int None() { return -1; }
  static bool Holds(int fd) { return fd >= 0; }
  static int Close(int fd) { return ::close(fd); }
};

using UniqueFd = UniqueResource<FdTraits>;

}  // namespace delvo
