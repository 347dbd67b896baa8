// Buffered text output with every failure checked.
#include "dos/buffered_text_out.h"

#include "dos/break_flag.h"
#include "dos/dos_error.h"
#include "dos/run_end.h"

namespace delvo {

BufferedTextOut::BufferedTextOut(std::string name, std::function<void()> beforeWrite)
    : name_(std::move(name)), beforeWrite_(std::move(beforeWrite)) {
  buffer_.reserve(Capacity);
}

void BufferedTextOut::Write(std::string_view text) {
  if (!open_) return;
  buffer_.append(text);
  if (buffer_.size() >= Capacity) WriteOut();
}

void BufferedTextOut::Flush() {
  if (open_) WriteOut();
}

void BufferedTextOut::Close() {
  if (!open_) return;
  WriteOut();
  open_ = false;
  const int code = CloseFile(false);
  if (code != 0) FailIo(code, "cannot write " + name_);
}

void BufferedTextOut::Abandon() noexcept {
  if (!open_) return;
  open_ = false;
  // Best effort: what was listed before the failure still reaches its file.
  int ignored = 0;
  if (!buffer_.empty()) (void)WriteFile(buffer_, ignored);
  buffer_.clear();
  (void)CloseFile(true);
}

void BufferedTextOut::WriteOut() {
  if (buffer_.empty()) return;
  if (beforeWrite_) beforeWrite_();
  int code = 0;
  const Outcome outcome = WriteFile(buffer_, code);
  buffer_.clear();
  switch (outcome) {
    case Outcome::Written:
      return;
    case Outcome::BrokenPipe:
      // Nobody is reading any more: the run ends quietly.
      throw RunEnd{DiskWriteError, {}};
    case Outcome::Interrupted:
      // Asked to end while the write waited for its reader.
      CheckBreak();
      code = DiskWriteError;
      break;
    case Outcome::Failed:
      break;
  }
  FailIo(code, "cannot write " + name_);
}

}  // namespace delvo
