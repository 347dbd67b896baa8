// An in-memory block device for tests and fuzzing, that fails on request.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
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
  // A copy of the content alone (no failures, counts or events): cheap, as
  // only pages that hold something are kept.
  std::unique_ptr<MemoryBlockDevice> Snapshot() const;
  // Writes the content to a file, sparse.
  void WriteFile(const std::string& path) const;

  // The `number`-th write from now (1 is the next) answers `error` and
  // changes nothing; later writes succeed again.
  void FailWrite(int number, int error);
  // Every read that touches [offset, offset + n) answers `error`.
  void FailReads(uint64_t offset, uint64_t n, int error);
  // Every write after the `number`-th from now answers DiskWriteError and
  // changes nothing: the device as an interrupted run leaves it.
  void CutOffAfter(int number) { cutAfter_ = writes_ + number; }
  // Called after each write that changed the device, with the count of
  // writes so far (a test seam: a break requested, the image changed by
  // another program).
  void AfterWrite(std::function<void(int writes)> hook) { afterWrite_ = std::move(hook); }
  // Every flush from now answers `error` and changes nothing.
  void FailFlushes(int error) { failFlush_ = error; }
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
    std::vector<uint8_t> Data;  // what the write put there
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
  std::function<void(int)> afterWrite_;
  int failFlush_ = 0;
  std::vector<Event> events_;
};

}  // namespace delvo
