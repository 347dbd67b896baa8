// Console and keyboard without a terminal (Linux): plain lines on standard
// error, keys from standard input.
#pragma once

#include "console/keyboards.h"
#include "console/line_console.h"
#include "dos/console.h"

namespace delvo {

// Writes whole lines to `fd` (see LineConsole).
class PlainConsole final : public LineConsole {
 public:
  explicit PlainConsole(int fd);
};

// Answers from a file descriptor as lines (see LineKeyboard).
class StreamKeyboard final : public LineKeyboard {
 public:
  StreamKeyboard(int fd, Console& console) : LineKeyboard(console), fd_(fd) {}

 protected:
  int ReadByte(bool wait) override;

 private:
  int fd_;
};

}  // namespace delvo
