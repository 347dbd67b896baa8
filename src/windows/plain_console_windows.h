// Console and keyboard without a console window (Windows): plain lines on
// standard error, keys from standard input.
#pragma once

#include <windows.h>

#include "console/line_console.h"
#include "dos/console.h"

namespace delvo {

// Writes whole lines to `h` (see LineConsole).
class PlainConsole final : public LineConsole {
 public:
  explicit PlainConsole(HANDLE h);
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
