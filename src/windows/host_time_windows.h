// Host time stamps as packed DOS date-times (Windows).
#pragma once

#include <cstdint>

namespace delvo {

// Packs a FILETIME (100-ns units since 1601, UTC) in local time, with the
// rules of that date (summer time as it was then), in 2-second steps,
// clamped to the packable range.
uint32_t PackFileTime(uint64_t fileTime);

}  // namespace delvo
