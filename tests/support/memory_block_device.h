// An in-memory block device for tests and fuzzing, that fails on request.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "dos/block_device.h"

namespace delvo {

// A device in memory, zero wherever nothing was put, that fails on request:
// the Nth write from now, or every read that touches one byte range.
class MemoryBlockDevice : public BlockDevice {
 public:
  explicit MemoryBlockDevice(uint64_t size);
  MemoryBlockDevice(const std::vector<uint8_t>& bytes);

  // Puts bytes in place without counting as a write (building an image).
  void Put(uint64_t offset, const uint8_t* buf, size_t n);
  // The whole content, for writing out and checking.
  std::vector<uint8_t> Bytes() const;

  // The `number`-th write from now (1 is the next) answers `error` and
  // changes nothing; later writes succeed again.
  void FailWrite(int number, int error);
  // Every read that touches [offset, offset + n) answers `error`.
  void FailReads(uint64_t offset, uint64_t n, int error);
  // Every write after the `number`-th from now answers DiskWriteError and
  // changes nothing: the device as an interrupted run leaves it.
  void CutOffAfter(int number) { cutAfter_ = writes_ + number; }
  // MakeWritable answers `error` (as a lock held elsewhere would).
  void RefuseWritable(int error) { refuseWritable_ = error; }
  int WriteCount() const { return writes_; }
  bool Writable() const { return writable_; }
  // Bytes read so far: what the volume logic costs.
  uint64_t BytesRead() const { return bytesRead_; }

  // Writes and flushes in their order: Flush events have Length 0.
  struct Event {
    bool Flush = false;
    uint64_t Offset = 0;
    size_t Length = 0;
  };
  const std::vector<Event>& Events() const { return events_; }

  uint64_t Size() const override { return size_; }
  int Read(uint64_t offset, uint8_t* buf, size_t n) override;
  int Write(uint64_t offset, const uint8_t* buf, size_t n) override;
  int Flush() override;
  int MakeWritable() override;
  const char* Refusal() const override { return refuseWritable_ == 0 ? nullptr : HeldElsewhere; }

 private:
  static constexpr uint64_t PageSize = 4096;
  void Copy(uint64_t offset, const uint8_t* buf, size_t n);

  uint64_t size_;
  std::map<uint64_t, std::vector<uint8_t>> pages_;  // absent pages are zero
  int writes_ = 0;
  int failAt_ = 0;
  int failError_ = 0;
  uint64_t badOffset_ = 0;
  uint64_t badLength_ = 0;
  int badError_ = 0;
  int cutAfter_ = -1;
  int refuseWritable_ = 0;
  bool writable_ = false;
  uint64_t bytesRead_ = 0;
  std::vector<Event> events_;
};

}  // namespace delvo
