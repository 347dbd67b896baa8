// Console and keyboard without a console window (Windows): plain lines on
// standard error, keys from standard input.
#pragma once

#include <windows.h>

#include <memory>

#include "console/keyboards.h"
#include "console/line_console.h"
#include "dos/console.h"

namespace delvo {

// The plain-line console (see LineConsole) on `h`, its lines ended by CR LF.
std::unique_ptr<Console> MakePlainConsole(HANDLE h);

// Answers from a handle as lines, as on Linux (see LineKeyboard).
class StreamKeyboard final : public LineKeyboard {
 public:
  StreamKeyboard(HANDLE h, Console& console) : LineKeyboard(console), h_(h) {}

 protected:
  int ReadByte(bool wait) override;

 private:
  HANDLE h_;
};

}  // namespace delvo
