// Plain lines: a row is written once it is whole, or when a question waits.
#include "console/line_console.h"

namespace delvo {

void LineConsole::Write(std::string_view text) {
  tracker_.Feed(text);
  for (const char c : text) {
    if (c == '\r') {
      returned_ = true;
      continue;
    }
    if (c == '\n') {
      line_ += lineEnd_;  // one write for the whole line
      put_(std::string_view(line_).substr(written_));
      line_.clear();
      written_ = 0;
      returned_ = false;
      continue;
    }
    if (returned_) {
      // Text sent back over by a CR is dropped, unless it already went out.
      if (written_ > 0) put_(lineEnd_);
      line_.clear();
      written_ = 0;
      returned_ = false;
    }
    if (c == 7 || c == 8) continue;
    line_ += c;
  }
}

void LineConsole::Flush() {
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
