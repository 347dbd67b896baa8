// Attribute bits, packed date-times and the entry record of the DOS file services.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace delvo {

constexpr uint8_t ReadOnly = 0x01;
constexpr uint8_t Hidden = 0x02;
constexpr uint8_t SysFile = 0x04;
constexpr uint8_t VolumeID = 0x08;
constexpr uint8_t Directory = 0x10;
constexpr uint8_t Archive = 0x20;
constexpr uint8_t AnyFile = 0x3F;

struct DateTime {
  uint16_t Year = 0;
  uint16_t Month = 0;
  uint16_t Day = 0;
  uint16_t Hour = 0;
  uint16_t Min = 0;
  uint16_t Sec = 0;
};

// Packed date-time: high word the date (year-1980, month, day), low word the
// time (hour, minute, seconds / 2).
void UnpackTime(uint32_t packed, DateTime& T);
uint32_t PackTime(const DateTime& T);

// A local time as the host tells it: the whole year, month 1-12, day 1-31,
// seconds up to 60 (a leap second).
struct LocalTime {
  int Year = 0;
  int Month = 1;
  int Day = 1;
  int Hour = 0;
  int Min = 0;
  int Sec = 0;
};

// Packs a local time in 2-second steps, clamped to the packable range
// 1980-01-01 .. 2107-12-31 23:59:58 (a leap second packs as 58).
uint32_t PackLocalTime(const LocalTime& t);

class DirectoryHandle;

// One entry found by FindFirst/FindNext. Name is the name as stored; Dir and
// Index say which entry of which open directory it is, so that the detection
// and the erase act on this very entry and never on another spelling.
struct SearchRec {
  uint8_t Attr = 0;
  uint32_t Time = 0;
  int64_t Size = 0;  // 64-bit: sizes of 2 GiB and more are shown as they are
  std::string Name;
  bool Regular = false;  // a plain file, the only kind the detection opens

  // Search state.
  DirectoryHandle* Dir = nullptr;
  size_t Index = 0;
  std::string Mask;
  bool TypeOnly = false;
};

}  // namespace delvo
