// The storage a FAT volume lives on: an interface over byte ranges.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dos/drive.h"

namespace delvo {

// The reason given when another program holds the device.
inline constexpr const char* HeldElsewhere = "held by another program";

// The storage a FAT volume lives on. Every access names a byte range, which
// the device checks against its size: a range outside it is refused and
// nothing outside the device is ever read or written.
class BlockDevice {
 public:
  virtual ~BlockDevice() = default;

  virtual uint64_t Size() const = 0;
  // The identity of the file behind the device (FileId), so that one file
  // named twice is opened once; unknown (all zero) for a device of no file.
  virtual FileId Identity() const { return {}; }
  // Read and Write answer an error number, 0 on success; a range outside
  // the device answers DiskReadError or DiskWriteError.
  virtual int Read(uint64_t offset, uint8_t* buf, size_t n) = 0;
  // Before MakeWritable has succeeded a write answers WriteProtected.
  virtual int Write(uint64_t offset, const uint8_t* buf, size_t n) = 0;
  // Makes every write so far reach the storage.
  virtual int Flush() = 0;
  // Lets the device be written, holding it exclusively for the rest of its
  // life; AccessDenied when someone else holds it.
  virtual int MakeWritable() = 0;
  // Why the last MakeWritable was refused, when it says more than its error
  // number: HeldElsewhere for a lock that another program holds; null otherwise.
  virtual const char* Refusal() const { return nullptr; }

 protected:
  static bool InRange(uint64_t offset, size_t n, uint64_t size) { return offset <= size && n <= size - offset; }
};

}  // namespace delvo
