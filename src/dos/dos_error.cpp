// Error-number mapping and the I/O failure exit.
#include "dos/dos_error.h"

#include <cerrno>

#include "dos/run_end.h"

namespace delvo {

int DosErrorFromErrno(int err, bool writing) {
  switch (err) {
    case 0:
      return 0;
    case ENOENT:
      return FileNotFound;
    case ENOTDIR:
      return PathNotFound;
    case EMFILE:
    case ENFILE:
      return TooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EBUSY:
    case ETXTBSY:
      return AccessDenied;
    case ENOSPC:
    case EFBIG:
    case EDQUOT:
    case EPIPE:
      return DiskWriteError;
    case EIO:
      return writing ? DiskWriteError : DiskReadError;
    case EROFS:
      return WriteProtected;
    default:
      return OtherError;
  }
}

std::string DosErrorText(int code) {
  switch (code) {
    case FileNotFound:
      return "file not found";
    case PathNotFound:
      return "path not found";
    case TooManyOpenFiles:
      return "too many open files";
    case AccessDenied:
      return "access denied";
    case DiskReadError:
      return "disk read error";
    case DiskWriteError:
      return "disk write error";
    case WriteProtected:
      return "disk is write-protected";
    default:
      return "hardware failure";
  }
}

void FailIo(int code) {
  throw RunEnd{code, "I/O error " + std::to_string(code) + ": " + DosErrorText(code)};
}

void FailIo(int code, std::string_view what, std::string_view why) {
  std::string report(what);
  report += ": ";
  if (why.empty()) report += DosErrorText(code);
  else report += why;
  report += " (error " + std::to_string(code) + ")";
  throw RunEnd{code, std::move(report)};
}

}  // namespace delvo
