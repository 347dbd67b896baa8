// Buffered text output on a handle, with every failure checked.
#include "windows/text_out_windows.h"

#include "dos/buffered_text_out.h"
#include "dos/dos_error.h"
#include "dos/shown_text.h"
#include "dos/run_end.h"
#include "windows/error_windows.h"
#include "windows/unique_handle_windows.h"
#include "windows/wide_windows.h"

namespace delvo {

// Sends text to Win32 handles and turns failed Win32 calls into DOS error numbers. CreateTextFile
// opens and checks a file, then gives its handle to MakeHandleTextOut; the object made there gets
// its buffering from BufferedTextOut and writes through WriteAllHandle. WriteAllHandle moves on by
// what each call reports as written, so a short write continues at the first unwritten byte.
uint32_t WriteAllHandle(HANDLE h, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // Caps one call at 1 MiB, so the length fits a DWORD: 2.5 MiB goes out as 1, 1 and 0.5.
    const size_t chunk = std::min<size_t>(bytes.size() - done, 1u << 20);
    DWORD put = 0;
    if (!::WriteFile(h, bytes.data() + done, static_cast<DWORD>(chunk), &put, nullptr)) return ::GetLastError();
    // A call that succeeds with nothing written would otherwise repeat this loop forever.
    if (put == 0) return ERROR_WRITE_FAULT;
    done += put;
  }
  return 0;
}

namespace {

class HandleTextOut final : public BufferedTextOut {
 public:
  // h_ is written to in either case; owned_ holds the handle only when this object must close it.
  HandleTextOut(HANDLE h, bool owned, std::string name, std::function<void()> beforeWrite)
      : BufferedTextOut(std::move(name), std::move(beforeWrite)), h_(h), owned_(owned ? h : INVALID_HANDLE_VALUE) {}
  ~HandleTextOut() override { Abandon(); }

 protected:
  Outcome WriteFile(std::string_view bytes, int& code) override {
    const uint32_t err = WriteAllHandle(h_, bytes);
    if (err == 0) return Outcome::Written;
    if (IsBrokenPipe(err)) return Outcome::BrokenPipe;
    code = DosErrorFromWin32(err, true);
    return Outcome::Failed;
  }

  int CloseFile(bool quietly) override {
    if (quietly || !owned_.Valid()) {
      owned_.Reset();
      return 0;
    }
    // Release comes first, so that owned_ no longer holds the handle when it is closed here.
    return ::CloseHandle(owned_.Release()) ? 0 : DosErrorFromWin32(::GetLastError(), true);
  }

 private:
  HANDLE h_;
  UniqueHandle owned_;
};

}  // namespace

std::unique_ptr<TextOut> MakeHandleTextOut(HANDLE h, bool owned, std::string name, std::function<void()> beforeWrite) {
  return std::make_unique<HandleTextOut>(h, owned, std::move(name), std::move(beforeWrite));
}

FileId DiskFileId(HANDLE h) {
  if (h == nullptr || h == INVALID_HANDLE_VALUE || ::GetFileType(h) != FILE_TYPE_DISK) return {};
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(h, &info)) return {};
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return {};
  // Widened before the 1 is added, so no serial wraps to 0: serial 0 gives 1, and 0xFFFFFFFF gives
  // 0x100000000.
  return {static_cast<uint64_t>(info.dwVolumeSerialNumber) + 1,
          (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

std::unique_ptr<TextOut> CreateTextFile(const std::string& name, FileId& id) {
  const std::string what = "cannot create " + ShownText(name);
  // Opened, not created over: the reparse point itself is opened (never what
  // it names), looked at, and only a plain file is emptied and written.
  UniqueHandle h(::CreateFileW(Widen(name).c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                               OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!h.Valid()) {
    const DWORD err = ::GetLastError();
    if (err == ERROR_PATH_NOT_FOUND) FailIo(PathNotFound, what, "the working directory is gone");
    FailIo(DosErrorFromWin32(err, true), what);
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(h.Get(), &info)) FailIo(DosErrorFromWin32(::GetLastError(), false), what);
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) FailIo(AccessDenied, what, "it is a link");
  id = DiskFileId(h.Get());
  if (!id.Known()) FailIo(AccessDenied, what, "not a regular file");
  // OPEN_ALWAYS kept the old contents; the zeroed end position cuts them off only after the checks
  // above.
  FILE_END_OF_FILE_INFO end{};
  if (!::SetFileInformationByHandle(h.Get(), FileEndOfFileInfo, &end, sizeof end)) {
    FailIo(DosErrorFromWin32(::GetLastError(), true), what);
  }
  return MakeHandleTextOut(h.Release(), true, ShownText(name));
}

}  // namespace delvo
