// The screen of a terminal or console as both hosts drive it: text held in
// one buffer and written out at flush points, the progress row, colours,
// the cursor followed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "console/cursor_tracker.h"
#include "console/progress_throttle.h"
#include "dos/console.h"

namespace delvo {

// What the host adds is a few hooks: how the bytes reach the screen, the
// screen size, and, for a console that takes no terminal sequences, the
// console functions that do their work. `now` is the clock of the progress
// throttle.
class BufferedScreen : public Console {
 public:
  using Clock = ProgressThrottle::Clock::time_point (*)();
  BufferedScreen(bool noColor, Clock now) : noColor_(noColor), now_(now) {}
  BufferedScreen(const BufferedScreen&) = delete;
  BufferedScreen& operator=(const BufferedScreen&) = delete;

  void Write(std::string_view text) override;
  void TextColor(int color) override;
  void ClrScr() override;
  void ClrEol() override;
  int WhereY() override { return tracker_.Row(); }
  uint16_t CursorShape() override { return hidden_ ? 0x2807 : 0x0607; }
  void SetCursorShape(uint16_t shape) override;
  void Progress(std::string_view text) override;
  void FlushIfDue() override;
  void Flush() override;
  // Clears a progress display left on its row, puts back the resting colour
  // and the cursor, and writes everything out.
  void EndRun() override;
  // Text of the listing sink when standard output is this same screen: it
  // shares the buffer, so both streams reach the screen in program order.
  void WriteListing(std::string_view text) override;

 protected:
  // Writes the bytes out to the screen (UTF-8, terminal sequences where the
  // screen takes them).
  virtual void Send(std::string_view bytes) = 0;
  // Called before text is written, and with `force` after the screen was
  // cleared: a host that learns of a new window size calls Resize (and may
  // Flush first).
  virtual void CheckSize(bool /*force*/) {}
  // Whether the screen acts on terminal sequences; otherwise the hooks
  // below do the work with the console functions.
  virtual bool TakesSequences() const { return true; }
  virtual void SetColorDirectly(int /*color*/) {}
  virtual void ClearScreenDirectly() {}
  virtual void ClearToEndOfRowDirectly() {}
  // Told after the cursor was hidden or shown (and the screen flushed).
  virtual void CursorShown(bool /*visible*/) {}

  void Resize(int rows, int cols) { tracker_.Resize(rows, cols); }
  bool NoColor() const { return noColor_; }
  Clock Now() const { return now_; }

 private:
  void Emit(std::string_view bytes) {
    buffer_.append(bytes);
    progressAt_ = std::string::npos;
  }
  void Show(std::string_view text);

  bool noColor_;
  bool hidden_ = false;
  int color_ = LightGray;
  CursorTracker tracker_;
  std::string buffer_;   // UTF-8, written out at the next flush
  std::string scratch_;  // text filtered for the screen
  // Where a progress display not yet written out starts in buffer_, while
  // nothing else has followed it; npos otherwise.
  size_t progressAt_ = std::string::npos;
  bool progressKeptRow_ = false;  // it ended on the row it started on
  bool progressLast_ = false;     // a progress display is the last text on the screen
  Clock now_;
  ProgressThrottle throttle_;
};

// The SGR sequence of a colour of the old console: 7 is the terminal's own
// colour, the others its ANSI colours (bright from 8 on).
std::string Sgr(int color);

}  // namespace delvo
