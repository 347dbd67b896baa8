// Packing and unpacking of DOS date-times.
#include "dos/dos_types.h"

namespace delvo {

// Converts date-times by shifts and masks that check no ranges; PackLocalTime clamps the year
// before it relies on PackTime.
void UnpackTime(uint32_t packed, DateTime& T) {
  const uint32_t date = packed >> 16;
  const uint32_t time = packed & 0xFFFF;
  T.Year = static_cast<uint16_t>(1980 + (date >> 9));
  T.Month = static_cast<uint16_t>((date >> 5) & 0x0F);
  T.Day = static_cast<uint16_t>(date & 0x1F);
  T.Hour = static_cast<uint16_t>(time >> 11);
  T.Min = static_cast<uint16_t>((time >> 5) & 0x3F);
  // Five bits hold half the seconds: 29 gives 58.
  T.Sec = static_cast<uint16_t>((time & 0x1F) * 2);
}

uint32_t PackTime(const DateTime& T) {
  // Seven bits of year: 2108 would wrap to 1980. 2024-03-15 gives 44 << 9 | 3 << 5 | 15 = 22639.
  const uint32_t date = ((uint32_t(T.Year) - 1980) & 0x7F) << 9 | (uint32_t(T.Month) & 0x0F) << 5 |
                        (uint32_t(T.Day) & 0x1F);
  const uint32_t time =
      (uint32_t(T.Hour) & 0x1F) << 11 | (uint32_t(T.Min) & 0x3F) << 5 | ((uint32_t(T.Sec) / 2) & 0x1F);
  return date << 16 | time;
}

uint32_t PackLocalTime(const LocalTime& t) {
  // Without this clamp 1979 would wrap to 2107 in the year mask.
  if (t.Year < 1980) return PackTime({1980, 1, 1, 0, 0, 0});
  if (t.Year > 2107) return PackTime({2107, 12, 31, 23, 59, 58});
  DateTime d;
  d.Year = static_cast<uint16_t>(t.Year);
  d.Month = static_cast<uint16_t>(t.Month);
  d.Day = static_cast<uint16_t>(t.Day);
  d.Hour = static_cast<uint16_t>(t.Hour);
  d.Min = static_cast<uint16_t>(t.Min);
  // 60 would be stored as 30 and unpack as second 60.
  d.Sec = static_cast<uint16_t>(t.Sec > 59 ? 58 : t.Sec);  // leap second
  return PackTime(d);
}

}  // namespace delvo
