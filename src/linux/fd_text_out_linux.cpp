// Buffered text output on a file descriptor, with every failure checked.
#include "linux/fd_text_out_linux.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "dos/buffered_text_out.h"
#include "dos/dos_error.h"
#include "linux/errno_linux.h"
#include "dos/mask.h"
#include "dos/run_end.h"
#include "linux/unique_fd_linux.h"
#include "linux/write_all_linux.h"

namespace delvo {

namespace {

class FdTextOut final : public BufferedTextOut {
 public:
  // `owned`: `fd` is closed with the file (a file the run made); otherwise
  // it is only written to (standard output).
  FdTextOut(int fd, bool owned, std::string name, std::function<void()> beforeWrite)
      : BufferedTextOut(std::move(name), std::move(beforeWrite)), fd_(fd), owned_(owned ? fd : -1) {}
  ~FdTextOut() override { Abandon(); }
  FdTextOut(const FdTextOut&) = delete;
  FdTextOut& operator=(const FdTextOut&) = delete;

 protected:
  Outcome WriteFile(std::string_view bytes, int& code) override {
    const int err = WriteAll(fd_, bytes);
    if (err == 0) return Outcome::Written;
    if (err == EPIPE) return Outcome::BrokenPipe;
    if (err == EINTR) return Outcome::Interrupted;
    code = DosErrorFromErrno(err, true);
    return Outcome::Failed;
  }

  int CloseFile(bool quietly) override {
    if (quietly) {
      owned_.Reset();
      return 0;
    }
    return owned_.Close() != 0 && errno != EINTR ? DosErrorFromErrno(errno, true) : 0;
  }

 private:
  int fd_;
  UniqueFd owned_;  // fd_ again when the file owns it
};

}  // namespace

std::unique_ptr<TextOut> MakeFdTextOut(int fd, bool owned, std::string name, std::function<void()> beforeWrite) {
  return std::make_unique<FdTextOut>(fd, owned, std::move(name), std::move(beforeWrite));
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
  return MakeFdTextOut(fd.Release(), true, ShownText(name));
}

std::unique_ptr<TextOut> CreateTextFile(const std::string& name, FileId& id) { return CreateTextFile(AT_FDCWD, name, id); }

FileId RegularFileId(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return {};
  return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

}  // namespace delvo
