// Buffered text output on a handle, with every failure checked.
#include "windows/text_out_windows.h"

#include "dos/dos_error.h"
#include "dos/mask.h"
#include "dos/run_end.h"
#include "windows/error_windows.h"
#include "windows/unique_handle_windows.h"
#include "windows/wide_windows.h"

namespace delvo {

uint32_t WriteAllHandle(HANDLE h, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const size_t chunk = std::min<size_t>(bytes.size() - done, 1u << 20);
    DWORD put = 0;
    if (!::WriteFile(h, bytes.data() + done, static_cast<DWORD>(chunk), &put, nullptr)) return ::GetLastError();
    if (put == 0) return ERROR_WRITE_FAULT;
    done += put;
  }
  return 0;
}

namespace {

class HandleTextOut final : public TextOut {
 public:
  HandleTextOut(HANDLE h, bool owned, std::function<void()> beforeWrite)
      : h_(h), owned_(owned ? h : INVALID_HANDLE_VALUE), beforeWrite_(std::move(beforeWrite)) {
    buffer_.reserve(Capacity);
  }
  ~HandleTextOut() override { Abandon(); }
  HandleTextOut(const HandleTextOut&) = delete;
  HandleTextOut& operator=(const HandleTextOut&) = delete;

  void Write(std::string_view text) override {
    if (h_ == INVALID_HANDLE_VALUE) return;
    buffer_.append(text);
    if (buffer_.size() >= Capacity) WriteOut();
  }

  void Flush() override {
    if (h_ != INVALID_HANDLE_VALUE) WriteOut();
  }

  void Close() override {
    if (h_ == INVALID_HANDLE_VALUE) return;
    WriteOut();
    h_ = INVALID_HANDLE_VALUE;
    if (owned_.Valid() && !::CloseHandle(owned_.Release())) FailIo(DosErrorFromWin32(::GetLastError(), true));
  }

  void Abandon() noexcept override {
    if (h_ == INVALID_HANDLE_VALUE) return;
    // Best effort: what was listed before the failure still reaches its file.
    (void)WriteAllHandle(h_, buffer_);
    buffer_.clear();
    owned_.Reset();
    h_ = INVALID_HANDLE_VALUE;
  }

 private:
  static constexpr size_t Capacity = 64 * 1024;

  void WriteOut() {
    if (buffer_.empty()) return;
    if (beforeWrite_) beforeWrite_();
    const uint32_t err = WriteAllHandle(h_, buffer_);
    buffer_.clear();
    if (err == 0) return;
    // A broken pipe ends the run quietly: nobody is reading any more.
    if (IsBrokenPipe(err)) throw RunEnd{DiskWriteError, {}};
    FailIo(DosErrorFromWin32(err, true));
  }

  HANDLE h_;
  UniqueHandle owned_;
  std::function<void()> beforeWrite_;
  std::string buffer_;
};

}  // namespace

std::unique_ptr<TextOut> MakeHandleTextOut(HANDLE h, bool owned, std::function<void()> beforeWrite) {
  return std::make_unique<HandleTextOut>(h, owned, std::move(beforeWrite));
}

FileId DiskFileId(HANDLE h) {
  if (h == nullptr || h == INVALID_HANDLE_VALUE || ::GetFileType(h) != FILE_TYPE_DISK) return {};
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(h, &info)) return {};
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return {};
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
  FILE_END_OF_FILE_INFO end{};
  if (!::SetFileInformationByHandle(h.Get(), FileEndOfFileInfo, &end, sizeof end)) {
    FailIo(DosErrorFromWin32(::GetLastError(), true), what);
  }
  return MakeHandleTextOut(h.Release(), true);
}

}  // namespace delvo
