// Plain-line console and stream keyboard for runs without a console window.
#include "windows/plain_console_windows.h"

#include "dos/break_flag.h"
#include "windows/text_out_windows.h"

namespace delvo {

PlainConsole::PlainConsole(HANDLE h)
    : LineConsole([h](std::string_view bytes) { (void)WriteAllHandle(h, bytes); }, "\r\n") {}

bool StreamKeyboard::Take(bool wait) {
  if (have_) return true;
  if (eof_) return false;
  if (!wait) {
    const DWORD type = ::GetFileType(h_);
    if (type == FILE_TYPE_PIPE) {
      DWORD avail = 0;
      if (!::PeekNamedPipe(h_, nullptr, 0, nullptr, &avail, nullptr)) {
        // The writer went away; any other failure (a pipe that cannot be
        // peeked at, as under Wine) is left to the next question's read.
        eof_ = ::GetLastError() == ERROR_BROKEN_PIPE;
        return false;
      }
      if (avail == 0) return false;
    } else if (type != FILE_TYPE_DISK) {
      return false;  // a device: nothing tells whether a byte waits
    }
  }
  char c;
  DWORD n = 0;
  if (!::ReadFile(h_, &c, 1, &n, nullptr) || n == 0) {
    eof_ = true;
    return false;
  }
  next_ = c;
  have_ = true;
  return true;
}

bool StreamKeyboard::KeyPressed() {
  CheckBreak();
  return Take(false) && next_ == 27;
}

char StreamKeyboard::ReadKey() {
  CheckBreak();
  console_.Flush();
  if (!Take(true)) return 27;  // at the end of the input: as Esc, nothing without a key
  have_ = false;
  const char key = next_;
  if (key == 27) return key;
  // One answer is one line: the rest of it goes with its first byte (a CR
  // before the LF too).
  for (char c = key; c != '\n';) {
    if (!Take(true)) break;
    have_ = false;
    c = next_;
  }
  return key == '\n' || key == '\r' ? 13 : key;  // an empty line is Enter
}

}  // namespace delvo
