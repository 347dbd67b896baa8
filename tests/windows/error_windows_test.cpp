// Win32 errors as the old system's error numbers, as a table.
#include "windows/error_windows.h"

#include <gtest/gtest.h>
#include <windows.h>

#include "dos/dos_error.h"

namespace delvo::testing {
namespace {

// Checks which DOS-style number DosErrorFromWin32 returns for a Win32 error, and which errors
// IsBrokenPipe accepts. Each Win32Case row becomes a test of its own: the parameterised body
// passes the row's error and direction to the function and compares the result with the row's
// number.
struct Win32Case {
  const char* Name;
  DWORD Error;
  // The direction can decide the number: ERROR_IO_DEVICE expects DiskReadError when this is false
  // and DiskWriteError when it is true.
  bool Writing;
  int Expected;
};

// GoogleTest finds this through the argument's namespace, so it has to stay beside Win32Case; a
// failure then shows the row's name instead of raw bytes.
void PrintTo(const Win32Case& c, std::ostream* os) { *os << c.Name; }

class Win32Errors : public ::testing::TestWithParam<Win32Case> {};

TEST_P(Win32Errors, MapToTheOldNumbers) {
  const Win32Case& c = GetParam();
  EXPECT_EQ(DosErrorFromWin32(c.Error, c.Writing), c.Expected);
}

// The lambda turns Name into part of the test name, so names must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, Win32Errors,
    ::testing::Values(Win32Case{"success", ERROR_SUCCESS, false, 0},
                      Win32Case{"file_not_found", ERROR_FILE_NOT_FOUND, false, FileNotFound},
                      Win32Case{"path_not_found", ERROR_PATH_NOT_FOUND, false, PathNotFound},
                      Win32Case{"too_many_open_files", ERROR_TOO_MANY_OPEN_FILES, false, TooManyOpenFiles},
                      Win32Case{"access_denied", ERROR_ACCESS_DENIED, true, AccessDenied},
                      Win32Case{"sharing_violation", ERROR_SHARING_VIOLATION, true, AccessDenied},
                      Win32Case{"lock_violation", ERROR_LOCK_VIOLATION, true, AccessDenied},
                      Win32Case{"write_protect", ERROR_WRITE_PROTECT, true, WriteProtected},
                      Win32Case{"disk_full", ERROR_DISK_FULL, true, DiskWriteError},
                      Win32Case{"handle_disk_full", ERROR_HANDLE_DISK_FULL, true, DiskWriteError},
                      Win32Case{"broken_pipe", ERROR_BROKEN_PIPE, true, DiskWriteError},
                      Win32Case{"no_data", ERROR_NO_DATA, true, DiskWriteError},
                      Win32Case{"io_reading", ERROR_IO_DEVICE, false, DiskReadError},
                      Win32Case{"io_writing", ERROR_IO_DEVICE, true, DiskWriteError},
                      Win32Case{"read_fault", ERROR_READ_FAULT, false, DiskReadError},
                      Win32Case{"invalid_drive", ERROR_INVALID_DRIVE, false, InvalidDrive},
                      Win32Case{"anything_else", ERROR_INVALID_FUNCTION, false, OtherError}),
    [](const ::testing::TestParamInfo<Win32Case>& p) { return std::string(p.param.Name); });

// In the table both pipe errors give DiskWriteError, the same as a full disk, so the mapped number
// cannot tell them apart and the raw Win32 error has to be asked.
TEST(Win32Errors, OnlyAGoneReaderIsABrokenPipe) {
  EXPECT_TRUE(IsBrokenPipe(ERROR_BROKEN_PIPE));
  EXPECT_TRUE(IsBrokenPipe(ERROR_NO_DATA));
  EXPECT_FALSE(IsBrokenPipe(ERROR_DISK_FULL));
  EXPECT_FALSE(IsBrokenPipe(ERROR_ACCESS_DENIED));
}

}  // namespace
}  // namespace delvo::testing
