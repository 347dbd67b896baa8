// Plain lines: a row is written once it is whole, or when a question waits.
#include "console/line_console.h"

#include <algorithm>

namespace delvo {

void LineConsole::Write(std::string_view text) {
  tracker_.Feed(text);
  for (size_t i = 0; i < text.size();) {
    // The text up to the next byte that acts on the row goes on in one piece.
    size_t end = i;
    while (end < text.size() && text[end] != '\r' && text[end] != '\n' && text[end] != 7 && text[end] != 8) ++end;
    const char c = end < text.size() ? text[end] : 0;
    if (end > i || (c != '\r' && c != '\n' && c != 0)) {
      if (returned_) {
        // Text sent back over by a CR is dropped, unless it already went out.
        if (written_ > 0) Emit(lineEnd_);
        line_.clear();
        written_ = 0;
        returned_ = false;
      }
      line_.append(text.substr(i, end - i));
    }
    if (end == text.size()) break;
    i = end + 1;
    if (c == '\r') {
      returned_ = true;
    } else if (c == '\n') {
      line_ += lineEnd_;  // one write for the whole line
      Emit(std::string_view(line_).substr(written_));
      line_.clear();
      written_ = 0;
      returned_ = false;
    }
    // BEL and BS have no place in a plain line.
  }
}

void LineConsole::Emit(std::string_view bytes) {
  if (!holding_) {
    put_(bytes);
    return;
  }
  held_.append(bytes);
  if (held_.size() >= HeldCapacity) Release();
}

void LineConsole::Release() {
  if (held_.empty() || releasing_) return;
  if (beforeRelease_) {
    // What beforeRelease_ does is never itself held text's release.
    struct Releasing {
      bool& flag;
      explicit Releasing(bool& f) : flag(f) { flag = true; }
      ~Releasing() { flag = false; }
    } releasing(releasing_);
    beforeRelease_();
  }
  put_(held_);
  heldFrom_ += held_.size();
  held_.clear();
}

bool LineConsole::HoldLines(std::function<void()> beforeRelease) {
  Release();
  beforeRelease_ = std::move(beforeRelease);
  holding_ = static_cast<bool>(beforeRelease_);
  return holding_;
}

void LineConsole::DropHeldFrom(uint64_t mark) {
  if (mark < heldFrom_) return;  // gone out already: nothing held is that old
  const uint64_t inHeld = mark - heldFrom_;
  if (inHeld <= held_.size()) {
    held_.resize(static_cast<size_t>(inHeld));
    // The started row keeps only what went out of it.
    line_.resize(written_);
    returned_ = false;
    return;
  }
  line_.resize(std::min(line_.size(), written_ + static_cast<size_t>(inHeld - held_.size())));
}

void LineConsole::Flush() {
  Release();
  if (returned_ || written_ >= line_.size()) return;
  put_(std::string_view(line_).substr(written_));
  written_ = line_.size();
}

void LineConsole::EndRun() {
  Flush();
  if (written_ > 0) put_(lineEnd_);
  line_.clear();
  written_ = 0;
  returned_ = false;
}

}  // namespace delvo
