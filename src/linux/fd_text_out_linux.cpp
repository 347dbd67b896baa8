// Buffered text output on a file descriptor, with every failure checked.
#include "linux/fd_text_out_linux.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "dos/dos_error.h"
#include "dos/mask.h"
#include "dos/run_end.h"

namespace delvo {

namespace {

class FdTextOut : public TextOut {
 public:
  FdTextOut(int fd, bool owned) : fd_(fd), owned_(owned) { buffer_.reserve(Capacity); }
  ~FdTextOut() override { Abandon(); }

  void Write(std::string_view text) override {
    if (fd_ < 0) return;
    buffer_.append(text);
    if (buffer_.size() >= Capacity) WriteOut();
  }

  void Flush() override {
    if (fd_ >= 0) WriteOut();
  }

  void Close() override {
    if (fd_ < 0) return;
    WriteOut();
    const int fd = fd_;
    fd_ = -1;
    if (owned_ && ::close(fd) != 0 && errno != EINTR) FailIo(DosErrorFromErrno(errno, true));
  }

  void Abandon() noexcept override {
    if (fd_ < 0) return;
    // Best effort: what was listed before the failure still reaches its file.
    size_t done = 0;
    while (done < buffer_.size()) {
      const ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    buffer_.clear();
    if (owned_) ::close(fd_);
    fd_ = -1;
  }

 private:
  static constexpr size_t Capacity = 64 * 1024;

  void WriteOut() {
    size_t done = 0;
    while (done < buffer_.size()) {
      const ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        const int err = errno;
        buffer_.clear();
        // A broken pipe ends the run quietly: nobody is reading any more.
        if (err == EPIPE) throw RunEnd{DiskWriteError, {}};
        FailIo(DosErrorFromErrno(err, true));
      }
      done += static_cast<size_t>(n);
    }
    buffer_.clear();
  }

  int fd_;
  bool owned_;
  std::string buffer_;
};

}  // namespace

std::unique_ptr<TextOut> MakeFdTextOut(int fd, bool owned) { return std::make_unique<FdTextOut>(fd, owned); }

std::unique_ptr<TextOut> CreateTextFile(int dirFd, const std::string& name, FileId& id) {
  const std::string what = "cannot create " + ShownText(name);
  // Never through a symbolic link (a planted link would have the listing
  // written over its target), and made in that very directory. O_NONBLOCK
  // keeps a FIFO of that name from holding the run; only a regular file is
  // taken.
  const int fd = ::openat(dirFd, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY,
                          0666);
  if (fd < 0) {
    const int err = errno;
    if (err == ELOOP) FailIo(AccessDenied, what, "it is a symbolic link");
    if (err == ENXIO) FailIo(AccessDenied, what, "not a regular file");  // a FIFO nobody reads
    // The directory itself is gone (a working directory removed meanwhile).
    if (err == ENOENT) FailIo(PathNotFound, what, "the working directory is gone");
    const int code = DosErrorFromErrno(err, true);
    FailIo(code, what);
  }
  id = RegularFileId(fd);
  if (!id.Known()) {
    ::close(fd);
    FailIo(AccessDenied, what, "not a regular file");
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return MakeFdTextOut(fd, true);
}

std::unique_ptr<TextOut> CreateTextFile(const std::string& name, FileId& id) { return CreateTextFile(AT_FDCWD, name, id); }

FileId RegularFileId(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return {};
  return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

}  // namespace delvo
