// Console and keyboard without a terminal (Linux): plain lines on standard
// error, keys from standard input.
#pragma once

#include "console/line_console.h"
#include "dos/console.h"

namespace delvo {

// Writes whole lines to `fd` (see LineConsole).
class PlainConsole final : public LineConsole {
 public:
  explicit PlainConsole(int fd);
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
