// errno to the error numbers of the old system.
#include "linux/errno_linux.h"

#include <cerrno>

#include "dos/dos_error.h"

namespace delvo {

// Folds many errno values into a few codes through one stateless switch; 0 stays 0, and `writing`
// matters for EIO alone.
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
    // The same errno reports failed reads and failed writes, so only the caller can tell which.
    case EIO:
      return writing ? DiskWriteError : DiskReadError;
    case EROFS:
      return WriteProtected;
    // Any value not listed, ENOMEM for one, ends here.
    default:
      return OtherError;
  }
}

}  // namespace delvo
