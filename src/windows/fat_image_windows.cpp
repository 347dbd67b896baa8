// Image files on Windows: the only code that opens, locks, reads and writes
// a FAT image; the device over them is the portable ImageFileDevice.
#include "windows/fat_image_windows.h"

#include <windows.h>

#include "dos/dos_error.h"
#include "fat/fat_drive.h"
#include "fat/image_file_device.h"
#include "windows/error_windows.h"
#include "windows/unique_handle_windows.h"
#include "windows/wide_windows.h"

namespace delvo {

namespace {

// Splits a 64-bit offset into the two 32-bit halves that Win32 wants: 0x100000200 gives Offset
// 0x200 and OffsetHigh 1. Each read or write names its own position this way, so none depends on
// where the last one left the file pointer.
OVERLAPPED At(uint64_t offset) {
  OVERLAPPED ov{};
  ov.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  ov.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return ov;
}

class WindowsImageFile final : public ImageFile {
 public:
  WindowsImageFile(std::wstring path, UniqueHandle h, const BY_HANDLE_FILE_INFORMATION& info)
      : path_(std::move(path)), h_(std::move(h)),
        id_{info.dwVolumeSerialNumber, (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow},
        size_((static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow) {}

  FileId Identity() const override { return id_; }
  uint64_t Size() const override { return size_; }

  // Answers the bytes read, 0 at the end of the file, or the error number negated. A read that has
  // an OVERLAPPED and starts at or past the end fails with ERROR_HANDLE_EOF, so that one failure
  // is turned into 0.
  int64_t ReadSome(uint64_t offset, uint8_t* buf, size_t n) override {
    OVERLAPPED ov = At(offset);
    DWORD got = 0;
    if (!::ReadFile(h_.Get(), buf, static_cast<DWORD>(n), &got, &ov)) {
      const DWORD err = ::GetLastError();
      return err == ERROR_HANDLE_EOF ? 0 : -DosErrorFromWin32(err, false);
    }
    return got;
  }

  int64_t WriteSome(uint64_t offset, const uint8_t* buf, size_t n) override {
    OVERLAPPED ov = At(offset);
    DWORD put = 0;
    if (!::WriteFile(h_.Get(), buf, static_cast<DWORD>(n), &put, &ov)) return -DosErrorFromWin32(::GetLastError(), true);
    return put;
  }

  // Unlike ReadSome and WriteSome, the error number comes back without a minus sign, since there
  // is no byte count to tell it from.
  int Sync() override { return ::FlushFileBuffers(h_.Get()) ? 0 : DosErrorFromWin32(::GetLastError(), true); }

  // Opens the path afresh and leaves this object as it was. The new object's identity and size
  // come from the new handle, so a file put in its place meanwhile shows another Identity().
  // `error` and `held` are set only on failure.
  std::unique_ptr<ImageFile> OpenForWriting(int& error, bool& held) const override {
    // Other readers may stay; no other writer may open it while we hold it.
    UniqueHandle h(::CreateFileW(path_.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
    BY_HANDLE_FILE_INFORMATION info;
    if (!h.Valid() || !::GetFileInformationByHandle(h.Get(), &info)) {
      const DWORD err = ::GetLastError();
      held = err == ERROR_SHARING_VIOLATION || err == ERROR_LOCK_VIOLATION;
      error = held ? AccessDenied : DosErrorFromWin32(err, true);
      return nullptr;
    }
    return std::make_unique<WindowsImageFile>(path_, std::move(h), info);
  }

  int LockExclusive(bool& held) override {
    OVERLAPPED whole{};
    // The range starts at 0 and runs for 2^64-1 bytes, so it covers the file whatever its size. A
    // lock held elsewhere fails at once instead of waiting.
    if (::LockFileEx(h_.Get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &whole)) {
      return 0;
    }
    const DWORD err = ::GetLastError();
    held = err == ERROR_LOCK_VIOLATION || err == ERROR_IO_PENDING;
    return held ? AccessDenied : DosErrorFromWin32(err, true);
  }

 private:
  std::wstring path_;
  UniqueHandle h_;
  FileId id_;
  // As it was when the handle was opened; WriteSome does not update it.
  uint64_t size_;
};

}  // namespace

std::unique_ptr<BlockDevice> OpenImageDevice(const std::string& path) {
  std::wstring wide = Widen(path);
  // Sharing for writing matters here: this handle is still open when OpenForWriting asks for write
  // access, and without it that open would be a sharing violation.
  UniqueHandle h(::CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
  // Opening can also succeed on a pipe or a character device, which has no offsets to read at.
  if (!h.Valid() || ::GetFileType(h.Get()) != FILE_TYPE_DISK) return nullptr;
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(h.Get(), &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return nullptr;
  }
  return std::make_unique<ImageFileDevice>(std::make_unique<WindowsImageFile>(std::move(wide), std::move(h), info));
}

std::unique_ptr<Drive> MakeFatImageDrive(const std::string& file, int partition) {
  std::unique_ptr<BlockDevice> device = OpenImageDevice(file);
  if (device == nullptr) return nullptr;
  return MakeFatDrive(std::move(device), partition);
}

}  // namespace delvo
