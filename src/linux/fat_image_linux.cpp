// The image-file block device: the only code that opens, locks, reads and
// writes a FAT image.
#include "linux/fat_image_linux.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "dos/dos_error.h"
#include "linux/errno_linux.h"
#include "fat/fat_drive.h"
#include "linux/unique_fd_linux.h"

namespace delvo {

namespace {

// Starts on a read-only descriptor. MakeWritable swaps in a locked read-write one, and until it
// has succeeded Write refuses and Flush has nothing to do.
class ImageFileDevice final : public BlockDevice {
 public:
  ImageFileDevice(std::string path, UniqueFd fd, uint64_t size)
      : path_(std::move(path)), fd_(std::move(fd)), size_(size) {}

  uint64_t Size() const override { return size_; }

  int Read(uint64_t offset, uint8_t* buf, size_t n) override {
    // The range is checked against the size recorded at opening, not the file's present length, so
    // the loop below still has to handle an early end of file.
    if (!InRange(offset, n, size_)) return DiskReadError;
    while (n > 0) {
      // pread may give less than asked: with n = 4096 and got = 1000, the next turn reads 3096
      // bytes from offset + 1000.
      const ssize_t got = ::pread(fd_.Get(), buf, n, static_cast<off_t>(offset));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return DosErrorFromErrno(errno, false);
      if (got == 0) return DiskReadError;  // the file shrank under us
      buf += got;
      offset += static_cast<uint64_t>(got);
      n -= static_cast<size_t>(got);
    }
    return 0;
  }

  int Write(uint64_t offset, const uint8_t* buf, size_t n) override {
    if (!writable_) return WriteProtected;
    if (!InRange(offset, n, size_)) return DiskWriteError;
    while (n > 0) {
      const ssize_t put = ::pwrite(fd_.Get(), buf, n, static_cast<off_t>(offset));
      if (put < 0 && errno == EINTR) continue;
      // errno is set only for a negative result; a write of zero bytes gets a fixed error, as
      // retrying it could loop forever.
      if (put <= 0) return put < 0 ? DosErrorFromErrno(errno, true) : DiskWriteError;
      buf += put;
      offset += static_cast<uint64_t>(put);
      n -= static_cast<size_t>(put);
    }
    return 0;
  }

  int Flush() override {
    if (!writable_) return 0;
    // EINVAL means that this file cannot be synchronised at all, which does not count as a failed
    // write.
    if (::fdatasync(fd_.Get()) != 0 && errno != EINVAL) return DosErrorFromErrno(errno, true);
    return 0;
  }

  const char* Refusal() const override { return heldElsewhere_ ? HeldElsewhere : nullptr; }

  // Works on a local descriptor until every check and lock has succeeded, so a failure leaves the
  // device readable as before. Once writable, further calls do nothing.
  int MakeWritable() override {
    if (writable_) return 0;
    // Cleared first, so that a retry failing for another reason does not still report a lock held
    // elsewhere.
    heldElsewhere_ = false;
    UniqueFd fd(::open(path_.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY));
    if (!fd.Valid()) return DosErrorFromErrno(errno, true);
    struct stat was, now;
    // The name may point to another file by now: only the one read is written.
    if (::fstat(fd_.Get(), &was) != 0 || ::fstat(fd.Get(), &now) != 0 || was.st_dev != now.st_dev ||
        was.st_ino != now.st_ino) {
      return FileNotFound;
    }
    // Both kinds of lock: tools use one or the other, and neither sees the other.
    if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
      heldElsewhere_ = errno == EWOULDBLOCK;
      return heldElsewhere_ ? AccessDenied : DosErrorFromErrno(errno, true);
    }
    // The braces zero l_pid, which F_OFD_SETLK requires.
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    // Length 0 reaches to the end of the file, however far it grows.
    lock.l_len = 0;
    // A kernel without open-file-description locks answers EINVAL; the flock taken above then
    // stands alone.
    if (::fcntl(fd.Get(), F_OFD_SETLK, &lock) != 0 && errno != EINVAL) {
      heldElsewhere_ = errno == EAGAIN || errno == EACCES;
      return heldElsewhere_ ? AccessDenied : DosErrorFromErrno(errno, true);
    }
    // Both locks belong to this open file, so it must stay open as long as the device writes.
    fd_ = std::move(fd);
    // The length may have changed since the read-only open.
    size_ = static_cast<uint64_t>(now.st_size);
    writable_ = true;
    return 0;
  }

 private:
  std::string path_;
  UniqueFd fd_;
  uint64_t size_;
  bool writable_ = false;
  bool heldElsewhere_ = false;
};

}  // namespace

std::unique_ptr<BlockDevice> OpenImageDevice(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (!fd.Valid()) return nullptr;
  struct stat st;
  // Asks the descriptor, not the path, so type and size are those of the file actually opened.
  if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  return std::make_unique<ImageFileDevice>(path, std::move(fd), static_cast<uint64_t>(st.st_size));
}

std::unique_ptr<Drive> MakeFatImageDrive(const std::string& file, int partition) {
  std::unique_ptr<BlockDevice> device = OpenImageDevice(file);
  if (device == nullptr) return nullptr;
  return MakeFatDrive(std::move(device), partition);
}

}  // namespace delvo
