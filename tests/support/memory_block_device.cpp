// The in-memory block device: sparse pages, and failures on request.
#include "support/memory_block_device.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "dos/dos_error.h"

namespace delvo {

// Holds a device's content as 4096-byte pages in an ordered map, where an absent page stands for
// zeros. Put and Write both store through Copy, but Write first passes the writable, range and
// failure checks, then records an event and calls the hook. MakeWritable must therefore succeed
// before Write accepts anything. The write failures and the cut-off are positions on the writes_
// counter, while Bytes, WriteFile and Snapshot look at the pages and the size alone.
MemoryBlockDevice::MemoryBlockDevice(uint64_t size) : size_(size) {}

MemoryBlockDevice::MemoryBlockDevice(const std::vector<uint8_t>& bytes) : size_(bytes.size()) {
  Put(0, bytes.data(), bytes.size());
}

// Callers check the range first. The span is split at page borders: 10 bytes at offset 4090 go as
// 6 bytes at the end of page 0 and 4 at the start of page 1.
void MemoryBlockDevice::Copy(uint64_t offset, const uint8_t* buf, size_t n) {
  while (n > 0) {
    const uint64_t page = offset / PageSize;
    const size_t at = static_cast<size_t>(offset % PageSize);
    const size_t take = std::min(n, static_cast<size_t>(PageSize - at));
    auto it = pages_.find(page);
    if (it == pages_.end()) {
      // Zero pages stay absent, so a large empty device costs nothing.
      if (std::all_of(buf, buf + take, [](uint8_t b) { return b == 0; })) {
        offset += take;
        buf += take;
        n -= take;
        continue;
      }
      it = pages_.emplace(page, std::vector<uint8_t>(PageSize, 0)).first;
    }
    std::memcpy(it->second.data() + at, buf, take);
    offset += take;
    buf += take;
    n -= take;
  }
}

void MemoryBlockDevice::Put(uint64_t offset, const uint8_t* buf, size_t n) {
  if (!InRange(offset, n, size_)) return;
  Copy(offset, buf, n);
}

std::vector<uint8_t> MemoryBlockDevice::Bytes() const {
  std::vector<uint8_t> out(static_cast<size_t>(size_), 0);
  for (const auto& [page, data] : pages_) {
    const uint64_t start = page * PageSize;
    // A stored page is always full length, so the last one is cut to the device: with a size of
    // 5000, page 1 starts at 4096 and gives 904 bytes.
    const size_t take = static_cast<size_t>(std::min<uint64_t>(PageSize, size_ - start));
    std::memcpy(out.data() + start, data.data(), take);
  }
  return out;
}

std::unique_ptr<MemoryBlockDevice> MemoryBlockDevice::Snapshot() const {
  auto copy = std::make_unique<MemoryBlockDevice>(size_);
  copy->pages_ = pages_;
  return copy;
}

void MemoryBlockDevice::WriteFile(const std::string& path) const {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (const auto& [page, data] : pages_) {
    const uint64_t start = page * PageSize;
    out.seekp(static_cast<std::streamoff>(start));
    out.write(reinterpret_cast<const char*>(data.data()),
              static_cast<std::streamsize>(std::min<uint64_t>(PageSize, size_ - start)));
  }
  out.close();
  // Absent pages at the end were never written, so the file may still be too short. This sets its
  // full length, after the close has flushed the stream.
  std::filesystem::resize_file(path, size_);
}

void MemoryBlockDevice::FailWrite(int number, int error) {
  // With 3 writes counted, a number of 1 gives 4, which the next counted write reaches.
  failAt_ = writes_ + number;
  failError_ = error;
}

void MemoryBlockDevice::FailReads(uint64_t offset, uint64_t n, int error) {
  badOffset_ = offset;
  badLength_ = n;
  badError_ = error;
}

int MemoryBlockDevice::Read(uint64_t offset, uint8_t* buf, size_t n) {
  if (!InRange(offset, n, size_)) return DiskReadError;
  // Both ranges are half-open: with 100 to 109 bad, a read of 2 bytes at 99 fails and one at 110
  // passes.
  if (badLength_ > 0 && offset < badOffset_ + badLength_ && badOffset_ < offset + n) return badError_;
  bytesRead_ += n;
  while (n > 0) {
    const uint64_t page = offset / PageSize;
    const size_t at = static_cast<size_t>(offset % PageSize);
    const size_t take = std::min(n, static_cast<size_t>(PageSize - at));
    const auto it = pages_.find(page);
    if (it == pages_.end()) std::memset(buf, 0, take);
    else std::memcpy(buf, it->second.data() + at, take);
    offset += take;
    buf += take;
    n -= take;
  }
  return 0;
}

int MemoryBlockDevice::Write(uint64_t offset, const uint8_t* buf, size_t n) {
  if (!writable_) return WriteProtected;
  if (!InRange(offset, n, size_)) return DiskWriteError;
  // Counted before the failure checks, so a failed write uses up its number and the next one gets
  // past failAt_.
  ++writes_;
  if (writes_ == failAt_) return failError_;
  if (cutAfter_ >= 0 && writes_ > cutAfter_) return DiskWriteError;
  Copy(offset, buf, n);
  events_.push_back({false, offset, n, std::vector<uint8_t>(buf, buf + n)});
  if (afterWrite_) afterWrite_(writes_);
  return 0;
}

int MemoryBlockDevice::Flush() {
  if (failFlush_ != 0) return failFlush_;
  // Unlike in Write, the limit itself counts here: with a cut-off at 5, write 5 succeeds but a
  // flush after it fails.
  if (cutAfter_ >= 0 && writes_ >= cutAfter_) return DiskWriteError;
  events_.push_back({true, 0, 0, {}});
  return 0;
}

int MemoryBlockDevice::MakeWritable() {
  if (refuseWritable_ != 0) return refuseWritable_;
  writable_ = true;
  return 0;
}

}  // namespace delvo
