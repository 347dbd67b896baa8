// Host time stamps as packed DOS date-times (Linux).
#pragma once

#include <cstdint>

namespace delvo {

// Packs a host time stamp (seconds since the epoch) in local time, in
// 2-second steps, clamped to the packable range 1980-01-01 .. 2107-12-31 23:59:58.
uint32_t PackHostTime(int64_t seconds);

}  // namespace delvo
