// Buffered text output on a file descriptor, with every failure checked.
#include "linux/fd_text_out_linux.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "dos/break_flag.h"
#include "dos/dos_error.h"
#include "linux/errno_linux.h"
#include "dos/mask.h"
#include "dos/run_end.h"
#include "linux/unique_fd_linux.h"
#include "linux/write_all_linux.h"

namespace delvo {

namespace {

class FdTextOut final : public TextOut {
 public:
  // `owned`: `fd` is closed with the file (a file the run made); otherwise
  // it is only written to (standard output).
  FdTextOut(int fd, bool owned, std::function<void()> beforeWrite)
      : fd_(fd), owned_(owned ? fd : -1), beforeWrite_(std::move(beforeWrite)) {
    buffer_.reserve(Capacity);
  }
  ~FdTextOut() override { Abandon(); }
  FdTextOut(const FdTextOut&) = delete;
  FdTextOut& operator=(const FdTextOut&) = delete;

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
    fd_ = -1;
    if (owned_.Close() != 0 && errno != EINTR) FailIo(DosErrorFromErrno(errno, true));
  }

  void Abandon() noexcept override {
    if (fd_ < 0) return;
    // Best effort: what was listed before the failure still reaches its file.
    WriteAllQuietly(fd_, buffer_);
    buffer_.clear();
    owned_.Reset();
    fd_ = -1;
  }

 private:
  static constexpr size_t Capacity = 64 * 1024;

  void WriteOut() {
    if (buffer_.empty()) return;
    if (beforeWrite_) beforeWrite_();
    const int err = WriteAll(fd_, buffer_);
    buffer_.clear();
    if (err == 0) return;
    if (err == EINTR) CheckBreak();
    // A broken pipe ends the run quietly: nobody is reading any more.
    if (err == EPIPE) throw RunEnd{DiskWriteError, {}};
    FailIo(DosErrorFromErrno(err, true));
  }

  int fd_;         // -1 once closed
  UniqueFd owned_;  // fd_ again when the file owns it
  std::function<void()> beforeWrite_;
  std::string buffer_;
};

}  // namespace

std::unique_ptr<TextOut> MakeFdTextOut(int fd, bool owned, std::function<void()> beforeWrite) {
  return std::make_unique<FdTextOut>(fd, owned, std::move(beforeWrite));
}

std::unique_ptr<TextOut> CreateTextFile(int dirFd, const std::string& name, FileId& id) {
  const std::string what = "cannot create " + ShownText(name);
  // Never through a symbolic link (a planted link would have the listing
  // written over its target), and made in that very directory. O_NONBLOCK
  // keeps a FIFO of that name from holding the run; only a regular file is
  // taken.
  UniqueFd fd(::openat(dirFd, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY,
                       0666));
  if (!fd.Valid()) {
    const int err = errno;
    if (err == ELOOP) FailIo(AccessDenied, what, "it is a symbolic link");
    if (err == ENXIO) FailIo(AccessDenied, what, "not a regular file");  // a FIFO nobody reads
    // The directory itself is gone (a working directory removed meanwhile).
    if (err == ENOENT) FailIo(PathNotFound, what, "the working directory is gone");
    const int code = DosErrorFromErrno(err, true);
    FailIo(code, what);
  }
  id = RegularFileId(fd.Get());
  if (!id.Known()) FailIo(AccessDenied, what, "not a regular file");
  const int flags = ::fcntl(fd.Get(), F_GETFL);
  if (flags >= 0) ::fcntl(fd.Get(), F_SETFL, flags & ~O_NONBLOCK);
  return MakeFdTextOut(fd.Release(), true);
}

std::unique_ptr<TextOut> CreateTextFile(const std::string& name, FileId& id) { return CreateTextFile(AT_FDCWD, name, id); }

FileId RegularFileId(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return {};
  return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

}  // namespace delvo
