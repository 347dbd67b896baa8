// The image-file block device: the only code that opens, locks, reads and
// writes a FAT image.
#include "windows/fat_image_windows.h"

#include <windows.h>

#include "dos/dos_error.h"
#include "fat/fat_drive.h"
#include "windows/error_windows.h"
#include "windows/unique_handle_windows.h"
#include "windows/wide_windows.h"

namespace delvo {

namespace {

// Serves an image file as a block device that starts read-only and turns writable on request.
// OpenImageDevice opens the file shared and records its size; Read and Write check each request
// against that size, then loop until every byte is moved. MakeWritable must succeed before Write
// does anything: it opens the path a second time, proves it is the same file, locks it, and only
// then swaps the new handle in. MakeFatImageDrive puts a FAT drive on top of the device.
OVERLAPPED At(uint64_t offset) {
  OVERLAPPED ov{};
  // Offset 0x100000200 splits into Offset 0x200 and OffsetHigh 1, so images beyond 4 GiB are
  // reached.
  ov.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  ov.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return ov;
}

// A failed query on either handle counts as a different file, so MakeWritable refuses when in
// doubt.
bool SameFile(HANDLE a, HANDLE b) {
  BY_HANDLE_FILE_INFORMATION x, y;
  return ::GetFileInformationByHandle(a, &x) && ::GetFileInformationByHandle(b, &y) &&
         x.dwVolumeSerialNumber == y.dwVolumeSerialNumber && x.nFileIndexHigh == y.nFileIndexHigh &&
         x.nFileIndexLow == y.nFileIndexLow;
}

class ImageFileDevice final : public BlockDevice {
 public:
  ImageFileDevice(std::wstring path, UniqueHandle h, uint64_t size)
      : path_(std::move(path)), h_(std::move(h)), size_(size) {}

  uint64_t Size() const override { return size_; }

  int Read(uint64_t offset, uint8_t* buf, size_t n) override {
    if (!InRange(offset, n, size_)) return DiskReadError;
    while (n > 0) {
      OVERLAPPED ov = At(offset);
      DWORD got = 0;
      // ReadFile counts in a DWORD, so a size_t request goes in pieces of at most 1 GiB: 2.5 GiB
      // takes at least three rounds.
      const DWORD want = static_cast<DWORD>(std::min<size_t>(n, 1u << 30));
      if (!::ReadFile(h_.Get(), buf, want, &got, &ov)) {
        const DWORD err = ::GetLastError();
        // ERROR_HANDLE_EOF is not in the table of DosErrorFromWin32 and would come out as
        // OtherError.
        return err == ERROR_HANDLE_EOF ? DiskReadError : DosErrorFromWin32(err, false);
      }
      if (got == 0) return DiskReadError;  // the file shrank under us
      buf += got;
      offset += got;
      n -= got;
    }
    return 0;
  }

  int Write(uint64_t offset, const uint8_t* buf, size_t n) override {
    if (!writable_) return WriteProtected;
    if (!InRange(offset, n, size_)) return DiskWriteError;
    while (n > 0) {
      OVERLAPPED ov = At(offset);
      DWORD put = 0;
      const DWORD want = static_cast<DWORD>(std::min<size_t>(n, 1u << 30));
      if (!::WriteFile(h_.Get(), buf, want, &put, &ov)) return DosErrorFromWin32(::GetLastError(), true);
      if (put == 0) return DiskWriteError;
      buf += put;
      offset += put;
      n -= put;
    }
    return 0;
  }

  int Flush() override {
    // Write refuses until the device is writable, so there is nothing to flush.
    if (!writable_) return 0;
    if (!::FlushFileBuffers(h_.Get())) return DosErrorFromWin32(::GetLastError(), true);
    return 0;
  }

  const char* Refusal() const override { return heldElsewhere_ ? HeldElsewhere : nullptr; }

  int MakeWritable() override {
    if (writable_) return 0;
    // Cleared on each try, so that Refusal() speaks of the latest one.
    heldElsewhere_ = false;
    // Other readers may stay; no other writer may open it while we hold it.
    UniqueHandle h(::CreateFileW(path_.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.Valid()) {
      const DWORD err = ::GetLastError();
      heldElsewhere_ = err == ERROR_SHARING_VIOLATION || err == ERROR_LOCK_VIOLATION;
      return heldElsewhere_ ? AccessDenied : DosErrorFromWin32(err, true);
    }
    // The name may point to another file by now: only the one read is written.
    if (!SameFile(h_.Get(), h.Get())) return FileNotFound;
    // Offset zero with both length halves at MAXDWORD covers any file size; the call fails at once
    // instead of waiting for another holder.
    OVERLAPPED whole{};
    if (!::LockFileEx(h.Get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &whole)) {
      const DWORD err = ::GetLastError();
      heldElsewhere_ = err == ERROR_LOCK_VIOLATION || err == ERROR_IO_PENDING;
      return heldElsewhere_ ? AccessDenied : DosErrorFromWin32(err, true);
    }
    LARGE_INTEGER size;
    // Asked again under the lock, since the length may have changed after the first open.
    if (!::GetFileSizeEx(h.Get(), &size)) return DosErrorFromWin32(::GetLastError(), false);
    // Each failure above returns before this point, leaving the read-only handle and old size in
    // use, so reads go on.
    h_ = std::move(h);
    size_ = static_cast<uint64_t>(size.QuadPart);
    writable_ = true;
    return 0;
  }

 private:
  std::wstring path_;
  UniqueHandle h_;
  uint64_t size_;
  bool writable_ = false;
  bool heldElsewhere_ = false;
};

}  // namespace

std::unique_ptr<BlockDevice> OpenImageDevice(const std::string& path) {
  std::wstring wide = Widen(path);
  UniqueHandle h(::CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
  // Pipes and character devices can be opened by name too, but have no fixed size to serve blocks
  // from.
  if (!h.Valid() || ::GetFileType(h.Get()) != FILE_TYPE_DISK) return nullptr;
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(h.Get(), &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return nullptr;
  }
  const uint64_t size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  return std::make_unique<ImageFileDevice>(std::move(wide), std::move(h), size);
}

std::unique_ptr<Drive> MakeFatImageDrive(const std::string& file, int partition) {
  std::unique_ptr<BlockDevice> device = OpenImageDevice(file);
  if (device == nullptr) return nullptr;
  return MakeFatDrive(std::move(device), partition);
}

}  // namespace delvo
