// Plain lines: a row is written once it is whole, or when a question waits.
#include "console/line_console.h"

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
        if (written_ > 0) put_(lineEnd_);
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
      put_(std::string_view(line_).substr(written_));
      line_.clear();
      written_ = 0;
      returned_ = false;
    }
    // BEL and BS have no place in a plain line.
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
