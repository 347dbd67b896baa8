// The buffered screen: one buffer for the console's text and the listing,
// the progress row held back and throttled.
#include "console/buffered_screen.h"

#include "dos/shown_text.h"
#include "dos/text_width.h"

namespace delvo {

std::string Sgr(int color) {
  if (color == LightGray) return "\x1b[39m";
  static const int ansi[8] = {0, 4, 2, 6, 1, 5, 3, 7};  // DOS colour order to ANSI
  const int c = color & 15;
  const int code = (c >= 8 ? 90 : 30) + ansi[c & 7];
  return "\x1b[" + std::to_string(code) + "m";
}

void BufferedScreen::Show(std::string_view text) {
  CheckSize(false);
  text = TerminalText(text, scratch_);
  tracker_.Feed(text);
  Emit(text);
  if (!text.empty()) progressLast_ = false;
}

void BufferedScreen::Write(std::string_view text) {
  Show(text);
  // A line ending in CR (a progress display written as text) shows now;
  // other text waits for the next flush point unless it piles up.
  if (!text.empty() && text.back() == '\r') Flush();
  else if (buffer_.size() > 16 * 1024) Flush();
}

void BufferedScreen::WriteListing(std::string_view text) {
  Show(text);
  if (buffer_.size() > 16 * 1024) Flush();
}

void BufferedScreen::TextColor(int color) {
  if (color == color_) return;
  color_ = color;
  if (noColor_) return;
  if (TakesSequences()) {
    Emit(Sgr(color));
    return;
  }
  Flush();
  SetColorDirectly(color);
}

void BufferedScreen::ClrScr() {
  if (TakesSequences()) {
    Emit("\x1b[H\x1b[2J");
  } else {
    Flush();
    ClearScreenDirectly();
  }
  CheckSize(true);
  tracker_.Home();
}

void BufferedScreen::ClrEol() {
  if (TakesSequences()) {
    Emit("\x1b[K");
    return;
  }
  Flush();
  ClearToEndOfRowDirectly();
}

void BufferedScreen::SetCursorShape(uint16_t shape) {
  hidden_ = ((shape >> 8) & 0x20) != 0;
  if (TakesSequences()) Emit(hidden_ ? "\x1b[?25l" : "\x1b[?25h");
  Flush();
  CursorShown(!hidden_);
}

void BufferedScreen::Progress(std::string_view text) {
  CheckSize(false);
  text = TerminalText(text, scratch_);
  // One row at most: a wider path shows its last characters, whole UTF-8
  // sequences only, in one column less than the row (wide characters count
  // two), so the row never wraps.
  const auto room = static_cast<size_t>(tracker_.Cols() > 1 ? tracker_.Cols() - 1 : 1);
  text = LastColumns(text, room);
  // A held-back display on the same row is overwritten by this one anyway:
  // the screen need not see it. (The tracker is where it was before it.)
  if (progressAt_ != std::string::npos && progressKeptRow_) buffer_.resize(progressAt_);
  const size_t start = buffer_.size();
  const int row = tracker_.Row();
  tracker_.Feed(text);
  tracker_.Feed("\r");
  Emit(text);
  if (TakesSequences()) {
    Emit("\x1b[K\r");
  } else {
    // The console functions would need the text written first; blanks up
    // to the same column clear what an earlier display left, and keep the
    // display one piece of text that can be held back.
    Emit(std::string(room - ColumnCount(text), ' '));
    Emit("\r");
  }
  progressAt_ = start;
  progressKeptRow_ = tracker_.Row() == row;
  progressLast_ = true;
  if (throttle_.Due(now_())) Flush();
}

void BufferedScreen::FlushIfDue() {
  if (!buffer_.empty() && throttle_.Due(now_())) Flush();
}

void BufferedScreen::Flush() {
  progressAt_ = std::string::npos;
  if (buffer_.empty()) return;
  Send(buffer_);
  buffer_.clear();
  throttle_.WroteOut(now_());
}

void BufferedScreen::EndRun() {
  // A progress display left on its row (a break, a failed operation) is
  // cleared, so that the shell's prompt or the report starts on a clean row.
  if (progressLast_) ClrEol();
  progressLast_ = false;
  if (color_ != LightGray) TextColor(LightGray);
  if (hidden_) SetCursorShape(0x0607);
  Flush();
}

}  // namespace delvo
