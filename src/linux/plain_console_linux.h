// Console and keyboard without a terminal (Linux): plain lines on standard
// error, keys from standard input.
#pragma once

#include <string>

#include "dos/console.h"
#include "console/cursor_tracker.h"

namespace delvo {

// Writes whole lines to `fd`, without colour or cursor control. Text that a
// CR sends back over (the progress display) is never written.
class PlainConsole final : public Console {
 public:
  explicit PlainConsole(int fd) : fd_(fd) {}
  ~PlainConsole() override { Flush(); }
  void Write(std::string_view text) override;
  void TextColor(int) override {}
  void ClrScr() override { tracker_.Home(); }
  void ClrEol() override {}
  // Without a terminal there is no row to show it on.
  void Progress(std::string_view) override {}
  int WhereY() override { return tracker_.Row(); }
  uint16_t CursorShape() override { return shape_; }
  void SetCursorShape(uint16_t shape) override { shape_ = shape; }
  // Writes a started line, such as a question waiting for its key.
  void Flush() override;
  // A line left open (a question cut short by the end of the run) is
  // ended, so a report written after it stands on a line of its own.
  void EndRun() override;

 private:
  int fd_;
  std::string line_;     // the row as it stands
  size_t written_ = 0;   // how much of line_ has gone out already
  bool returned_ = false;  // a CR came: the next text starts the row again
  uint16_t shape_ = 0x0607;
  CursorTracker tracker_;
};

// Answers from a file descriptor as lines, the way `rm -i` reads them, so
// that scripted answers stay in step with the questions: a question or a
// pause reads one line and takes its first byte as the key (an empty line
// is Enter, 13); a walk's poll sees a key only when the next byte is Esc.
// At the end of the input every question answers Esc.
class StreamKeyboard final : public Keyboard {
 public:
  StreamKeyboard(int fd, Console& console) : fd_(fd), console_(console) {}
  bool KeyPressed() override;
  char ReadKey() override;

 private:
  bool Take(int waitMs);

  int fd_;
  Console& console_;
  bool eof_ = false;
  bool have_ = false;
  char next_ = 0;
};

}  // namespace delvo
