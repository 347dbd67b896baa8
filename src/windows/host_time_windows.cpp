// FILETIME to local time, the host's part of a packed time stamp.
#include "windows/host_time_windows.h"

#include <windows.h>

#include "dos/dos_types.h"

namespace delvo {

uint32_t PackFileTime(uint64_t fileTime) {
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(fileTime & 0xFFFFFFFFu);
  ft.dwHighDateTime = static_cast<DWORD>(fileTime >> 32);
  SYSTEMTIME utc;
  SYSTEMTIME local;
  // A time the host cannot tell packs as the earliest one.
  if (!::FileTimeToSystemTime(&ft, &utc) || !::SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) {
    return PackLocalTime({});
  }
  return PackLocalTime({local.wYear, local.wMonth, local.wDay, local.wHour, local.wMinute, local.wSecond});
}

}  // namespace delvo
