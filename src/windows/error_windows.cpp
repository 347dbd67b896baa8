// Win32 errors to the error numbers of the old system.
#include "windows/error_windows.h"

#include <windows.h>

#include "dos/dos_error.h"

namespace delvo {

// Folds the many Win32 codes into a few error numbers, and a code not listed becomes OtherError.
// The caller's `writing` flag matters for ERROR_IO_DEVICE and ERROR_GEN_FAILURE alone; every other
// code gives the same answer either way.
int DosErrorFromWin32(uint32_t err, bool writing) {
  switch (err) {
    case ERROR_SUCCESS:
      return 0;
    case ERROR_FILE_NOT_FOUND:
      return FileNotFound;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_DIRECTORY:
      return PathNotFound;
    case ERROR_TOO_MANY_OPEN_FILES:
      return TooManyOpenFiles;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_DIR_NOT_EMPTY:
    case ERROR_CURRENT_DIRECTORY:
    case ERROR_PRIVILEGE_NOT_HELD:
      return AccessDenied;
    case ERROR_INVALID_DRIVE:
    case ERROR_NOT_READY:
      return InvalidDrive;
    case ERROR_WRITE_PROTECT:
      return WriteProtected;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_FILE_TOO_LARGE:
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
      return DiskWriteError;
    case ERROR_READ_FAULT:
    case ERROR_CRC:
    case ERROR_SECTOR_NOT_FOUND:
      return DiskReadError;
    case ERROR_WRITE_FAULT:
      return DiskWriteError;
    case ERROR_IO_DEVICE:
    case ERROR_GEN_FAILURE:
      return writing ? DiskWriteError : DiskReadError;
    default:
      return OtherError;
  }
}

// Needs the raw Win32 code, before DosErrorFromWin32: after it a closed pipe and a full disk are
// both DiskWriteError and can't be told apart.
bool IsBrokenPipe(uint32_t err) { return err == ERROR_BROKEN_PIPE || err == ERROR_NO_DATA; }

}  // namespace delvo
