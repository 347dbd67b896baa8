// Seconds since the epoch to local time, the host's part of a packed time stamp.
#include "linux/host_time_linux.h"

#include <ctime>

#include "dos/dos_types.h"

namespace delvo {

uint32_t PackHostTime(int64_t seconds) {
  std::tm tm{};
  const std::time_t t = static_cast<std::time_t>(seconds);
  // A time the host cannot tell packs as the earliest one.
  if (localtime_r(&t, &tm) == nullptr) return PackLocalTime({});
  return PackLocalTime({tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec});
}

}  // namespace delvo
