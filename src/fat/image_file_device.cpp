// The image-file device: short transfers retried, ranges checked, one lock.
#include "fat/image_file_device.h"

#include <algorithm>

#include "dos/dos_error.h"

namespace delvo {

namespace {

// At most this much in one call: Windows counts a transfer in 32 bits.
constexpr size_t MaxTransfer = size_t{1} << 30;

}  // namespace

ImageFileDevice::ImageFileDevice(std::unique_ptr<ImageFile> file)
    : file_(std::move(file)), id_(file_->Identity()), size_(file_->Size()) {}

int ImageFileDevice::Read(uint64_t offset, uint8_t* buf, size_t n) {
  if (!InRange(offset, n, size_)) return DiskReadError;
  while (n > 0) {
    const int64_t got = file_->ReadSome(offset, buf, std::min(n, MaxTransfer));
    if (got < 0) return static_cast<int>(-got);
    if (got == 0) return DiskReadError;  // the file shrank under us
    buf += got;
    offset += static_cast<uint64_t>(got);
    n -= static_cast<size_t>(got);
  }
  return 0;
}

int ImageFileDevice::Write(uint64_t offset, const uint8_t* buf, size_t n) {
  if (!writable_) return WriteProtected;
  if (!InRange(offset, n, size_)) return DiskWriteError;
  while (n > 0) {
    const int64_t put = file_->WriteSome(offset, buf, std::min(n, MaxTransfer));
    if (put < 0) return static_cast<int>(-put);
    if (put == 0) return DiskWriteError;
    buf += put;
    offset += static_cast<uint64_t>(put);
    n -= static_cast<size_t>(put);
  }
  return 0;
}

int ImageFileDevice::Flush() { return writable_ ? file_->Sync() : 0; }

int ImageFileDevice::MakeWritable() {
  if (writable_) return 0;
  heldElsewhere_ = false;
  int err = 0;
  std::unique_ptr<ImageFile> writing = file_->OpenForWriting(err, heldElsewhere_);
  if (writing == nullptr) return err != 0 ? err : AccessDenied;
  // The name may lead to another file by now: only the one read is written.
  if (!(writing->Identity() == id_) || !id_.Known()) return FileNotFound;
  if ((err = writing->LockExclusive(heldElsewhere_)) != 0) return err;
  file_ = std::move(writing);
  size_ = file_->Size();
  writable_ = true;
  return 0;
}

}  // namespace delvo
