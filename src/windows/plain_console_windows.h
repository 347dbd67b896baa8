// Console and keyboard without a console window (Windows): plain lines on
// standard error, keys from standard input.
#pragma once

#include <windows.h>

#include <string>

#include "console/cursor_tracker.h"
#include "dos/console.h"

namespace delvo {

// Writes whole lines to `h`, without colour or cursor control. Text that a
// CR sends back over (the progress display) is never written.
class PlainConsole final : public Console {
 public:
  explicit PlainConsole(HANDLE h) : h_(h) {}
  ~PlainConsole() override { Flush(); }
  void Write(std::string_view text) override;
  void TextColor(int) override {}
  void ClrScr() override { tracker_.Home(); }
  void ClrEol() override {}
  void Progress(std::string_view) override {}
  int WhereY() override { return tracker_.Row(); }
  uint16_t CursorShape() override { return shape_; }
  void SetCursorShape(uint16_t shape) override { shape_ = shape; }
  void Flush() override;
  void EndRun() override;

 private:
  void Put(std::string_view bytes);

  HANDLE h_;
  std::string line_;
  size_t written_ = 0;
  bool returned_ = false;
  uint16_t shape_ = 0x0607;
  CursorTracker tracker_;
};

// Answers from a handle as lines, as on Linux: a question or a pause reads
// one line and takes its first byte as the key (an empty line is Enter); a
// walk's poll sees a key only when the next byte is Esc; at the end of the
// input every question answers Esc.
class StreamKeyboard final : public Keyboard {
 public:
  StreamKeyboard(HANDLE h, Console& console) : h_(h), console_(console) {}
  bool KeyPressed() override;
  char ReadKey() override;

 private:
  // A byte into next_; `wait` false: only one that is there already.
  bool Take(bool wait);

  HANDLE h_;
  Console& console_;
  bool eof_ = false;
  bool have_ = false;
  char next_ = 0;
};

}  // namespace delvo
