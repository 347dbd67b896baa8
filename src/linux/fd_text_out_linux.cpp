// Buffered text output on a file descriptor, with every failure checked.
#include "linux/fd_text_out_linux.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "dos/buffered_text_out.h"
#include "dos/dos_error.h"
#include "linux/errno_linux.h"
#include "dos/shown_text.h"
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

namespace {

// The test seam of the reopen by name (see SetReopenByNameForTesting).
std::function<void()> reopenByNameHook;

[[noreturn]] void FailCreate(int err, const std::string& what) {
  if (err == ELOOP) FailIo(AccessDenied, what, "it is a symbolic link");
  // The directory itself is gone (a working directory removed meanwhile).
  if (err == ENOENT) FailIo(PathNotFound, what, "the working directory is gone");
  FailIo(DosErrorFromErrno(err, true), what);
}

// Opens for writing the very file that `path` (an O_PATH descriptor)
// holds, without emptying it: through /proc/self/fd, which names that file
// and no other; where /proc is not there, by name, and then only when the
// name still holds that file.
int ReopenForWriting(int dirFd, const std::string& name, int path, const struct stat& seen) {
  int fd = -1;
  if (!reopenByNameHook) {
    const std::string self = "/proc/self/fd/" + std::to_string(path);
    fd = ::open(self.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (fd >= 0 || errno != ENOENT) return fd;
  } else {
    reopenByNameHook();
  }
  // O_NONBLOCK: a FIFO put in its place meanwhile does not hold the run.
  fd = ::openat(dirFd, name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return fd;
  struct stat now;
  if (::fstat(fd, &now) != 0 || now.st_dev != seen.st_dev || now.st_ino != seen.st_ino) {
    ::close(fd);
    errno = ESTALE;
    return -1;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

}  // namespace

void SetReopenByNameForTesting(std::function<void()> hook) { reopenByNameHook = std::move(hook); }

std::unique_ptr<TextOut> CreateTextFile(int dirFd, const std::string& name, FileId& id) {
  const std::string what = "cannot create " + ShownText(name);
  // Never through a symbolic link (a planted link would have the listing
  // written over its target), made in that very directory, and nothing but
  // a regular file is ever opened: a device or a FIFO of that name is only
  // looked at (O_PATH opens nothing), and what is there is emptied only once
  // it is known to be a regular file.
  for (int attempt = 0;; ++attempt) {
    UniqueFd path(::openat(dirFd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!path.Valid()) {
      if (errno != ENOENT) FailCreate(errno, what);
      // Not there: made new, exclusively, so that it is a regular file of
      // the run's own (a link or file that appears meanwhile fails EEXIST).
      UniqueFd made(::openat(dirFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666));
      if (made.Valid()) {
        id = RegularFileId(made.Get());
        return MakeFdTextOut(made.Release(), true, ShownText(name));
      }
      if (errno == EEXIST && attempt < 3) continue;  // made meanwhile: look again
      FailCreate(errno, what);
    }
    struct stat seen;
    if (::fstat(path.Get(), &seen) != 0) FailCreate(errno, what);
    if (S_ISLNK(seen.st_mode)) FailIo(AccessDenied, what, "it is a symbolic link");
    if (!S_ISREG(seen.st_mode)) FailIo(AccessDenied, what, "not a regular file");
    UniqueFd fd(ReopenForWriting(dirFd, name, path.Get(), seen));
    if (!fd.Valid()) {
      if (errno == ESTALE) FailIo(AccessDenied, what, "it was replaced while it was opened");
      if (errno == ENXIO) FailIo(AccessDenied, what, "not a regular file");
      FailCreate(errno, what);
    }
    if (::ftruncate(fd.Get(), 0) != 0) FailCreate(errno, what);
    id = RegularFileId(fd.Get());
    if (!id.Known()) FailIo(AccessDenied, what, "not a regular file");
    return MakeFdTextOut(fd.Release(), true, ShownText(name));
  }
}

std::unique_ptr<TextOut> CreateTextFile(const std::string& name, FileId& id) { return CreateTextFile(AT_FDCWD, name, id); }

FileId RegularFileId(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return {};
  return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

}  // namespace delvo
