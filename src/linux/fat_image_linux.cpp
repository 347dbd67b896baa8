// Image files on Linux: the only code that opens, locks, reads and writes a
// FAT image; the device over them is the portable ImageFileDevice.
#include "linux/fat_image_linux.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "dos/dos_error.h"
#include "fat/fat_drive.h"
#include "fat/image_file_device.h"
#include "linux/errno_linux.h"
#include "linux/unique_fd_linux.h"

namespace delvo {

namespace {

// Positional reads and writes on one descriptor, so calls share no file position. OpenImageDevice
// builds the read-only object; OpenForWriting builds a second, separate one from the same path.
// LockExclusive belongs on that second one, because a write lock needs a descriptor open for
// writing. ReadSome and WriteSome return a byte count or a negated DOS error, while Sync and
// LockExclusive return 0 or the error itself.
class LinuxImageFile final : public ImageFile {
 public:
  LinuxImageFile(std::string path, UniqueFd fd, const struct stat& st)
      : path_(std::move(path)), fd_(std::move(fd)), id_{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)},
        size_(static_cast<uint64_t>(st.st_size)) {}

  FileId Identity() const override { return id_; }
  uint64_t Size() const override { return size_; }

  // A short count is handed on as it is, and for a nonzero n a result of 0 means the end of the
  // file; only a call interrupted by a signal is repeated.
  int64_t ReadSome(uint64_t offset, uint8_t* buf, size_t n) override {
    for (;;) {
      const ssize_t got = ::pread(fd_.Get(), buf, n, static_cast<off_t>(offset));
      if (got >= 0) return got;
      if (errno != EINTR) return -DosErrorFromErrno(errno, false);
    }
  }

  int64_t WriteSome(uint64_t offset, const uint8_t* buf, size_t n) override {
    for (;;) {
      const ssize_t put = ::pwrite(fd_.Get(), buf, n, static_cast<off_t>(offset));
      if (put >= 0) return put;
      if (errno != EINTR) return -DosErrorFromErrno(errno, true);
    }
  }

  int Sync() override {
    // EINVAL means this kind of file cannot be synced at all, so it counts as done.
    if (::fdatasync(fd_.Get()) != 0 && errno != EINVAL) return DosErrorFromErrno(errno, true);
    return 0;
  }

  std::unique_ptr<ImageFile> OpenForWriting(int& error, bool& held) const override {
    held = false;
    UniqueFd fd(::open(path_.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    struct stat st;
    if (!fd.Valid() || ::fstat(fd.Get(), &st) != 0) {
      error = DosErrorFromErrno(errno, true);
      return nullptr;
    }
    // Identity and size come from the new stat, so they describe what the path names now, not what
    // this object has open.
    return std::make_unique<LinuxImageFile>(path_, std::move(fd), st);
  }

  int LockExclusive(bool& held) override {
    // Both kinds of lock: tools use one or the other, and neither sees the other.
    if (::flock(fd_.Get(), LOCK_EX | LOCK_NB) != 0) {
      held = errno == EWOULDBLOCK;
      return held ? AccessDenied : DosErrorFromErrno(errno, true);
    }
    // Zeroed because an open-file-description lock demands l_pid 0; otherwise fcntl gives EINVAL,
    // which the test below lets pass as a kernel without such locks.
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    if (::fcntl(fd_.Get(), F_OFD_SETLK, &lock) != 0 && errno != EINVAL) {
      held = errno == EAGAIN || errno == EACCES;
      return held ? AccessDenied : DosErrorFromErrno(errno, true);
    }
    return 0;
  }

 private:
  std::string path_;
  UniqueFd fd_;
  FileId id_;
  uint64_t size_;
};

}  // namespace

std::unique_ptr<BlockDevice> OpenImageDevice(const std::string& path) {
  // Not blocking: a FIFO put in the image's place must not hold the open.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd.Valid()) return nullptr;
  struct stat st;
  // Asked of the open descriptor, not the path, so the file checked is the one that will be read.
  if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  return std::make_unique<ImageFileDevice>(std::make_unique<LinuxImageFile>(path, std::move(fd), st));
}

std::unique_ptr<Drive> MakeFatImageDrive(const std::string& file, int partition) {
  std::unique_ptr<BlockDevice> device = OpenImageDevice(file);
  if (device == nullptr) return nullptr;
  return MakeFatDrive(std::move(device), partition);
}

}  // namespace delvo
