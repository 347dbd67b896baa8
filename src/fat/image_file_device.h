// The block device over a disk-image file, for every platform: the range
// checks, the loops over short reads and writes, and the reopening for
// writing under an exclusive lock. What a platform does with the file is
// its ImageFile.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "dos/block_device.h"

namespace delvo {

// One open image file, as the platform opens it.
class ImageFile {
 public:
  virtual ~ImageFile() = default;
  // The file's identity (device and inode, or volume and file index).
  virtual FileId Identity() const = 0;
  virtual uint64_t Size() const = 0;
  // Reads or writes up to n bytes at `offset`: the count done (0 at the end
  // of the file), or minus an error number.
  virtual int64_t ReadSome(uint64_t offset, uint8_t* buf, size_t n) = 0;
  virtual int64_t WriteSome(uint64_t offset, const uint8_t* buf, size_t n) = 0;
  // Makes every write so far reach the storage; an error number or 0.
  virtual int Sync() = 0;
  // The same path opened again for reading and writing, keeping other
  // writers out where the platform can; null with `error`, and `held` when
  // another program has it.
  virtual std::unique_ptr<ImageFile> OpenForWriting(int& error, bool& held) const = 0;
  // Takes the exclusive lock over the whole file: 0, or an error number
  // with `held` when another program holds a lock on it.
  virtual int LockExclusive(bool& held) = 0;
};

// The device over an image file opened for reading. MakeWritable opens it
// again for writing, checks that the name still leads to the file that was
// read (FileNotFound otherwise: nothing is written or locked), and takes
// the exclusive lock; AccessDenied when another program holds the file,
// and then Refusal() says HeldElsewhere.
class ImageFileDevice final : public BlockDevice {
 public:
  explicit ImageFileDevice(std::unique_ptr<ImageFile> file);

  uint64_t Size() const override { return size_; }
  FileId Identity() const override { return id_; }
  int Read(uint64_t offset, uint8_t* buf, size_t n) override;
  int Write(uint64_t offset, const uint8_t* buf, size_t n) override;
  int Flush() override;
  int MakeWritable() override;
  const char* Refusal() const override { return heldElsewhere_ ? HeldElsewhere : nullptr; }

 private:
  std::unique_ptr<ImageFile> file_;
  FileId id_;
  uint64_t size_;
  bool writable_ = false;
  bool heldElsewhere_ = false;
};

}  // namespace delvo
