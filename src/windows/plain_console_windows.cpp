// Plain-line console and stream keyboard for runs without a console window.
#include "windows/plain_console_windows.h"

#include "windows/text_out_windows.h"

namespace delvo {

std::unique_ptr<Console> MakePlainConsole(HANDLE h) {
  return std::make_unique<LineConsole>([h](std::string_view bytes) { (void)WriteAllHandle(h, bytes); }, "\r\n");
}

int StreamKeyboard::ReadByte(bool wait) {
  if (!wait) {
    const DWORD type = ::GetFileType(h_);
    if (type == FILE_TYPE_PIPE) {
      DWORD avail = 0;
      if (!::PeekNamedPipe(h_, nullptr, 0, nullptr, &avail, nullptr)) {
        // The writer went away; any other failure (a pipe that cannot be
        // peeked at, as under Wine) is left to the next question's read.
        return ::GetLastError() == ERROR_BROKEN_PIPE ? Ended : NoneYet;
      }
      if (avail == 0) return NoneYet;
    } else if (type != FILE_TYPE_DISK) {
      return NoneYet;  // a device: nothing tells whether a byte waits
    }
  }
  unsigned char c;
  DWORD n = 0;
  if (!::ReadFile(h_, &c, 1, &n, nullptr) || n == 0) return Ended;
  return c;
}

}  // namespace delvo
