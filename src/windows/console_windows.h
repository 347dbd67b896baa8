// The console and keyboard on a real Windows console.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "console/cursor_tracker.h"
#include "console/progress_throttle.h"
#include "dos/console.h"
#include "dos/text_out.h"

namespace delvo {

// Whether `handle` (a HANDLE) is a console: GetConsoleMode succeeds on it.
bool IsConsoleHandle(void* handle);

// Ctrl-C and Ctrl-Break become a break request (which also ends a keyboard
// wait); closing the console window, logging off and shutting down put the
// console back as it was before the process ends. Once per process, before
// the console and keyboard are made.
void InstallConsoleControlHandler();

// One console per process: the control handler puts back what the last one
// made changed. Writes to the console screen buffer `output` (a HANDLE,
// CONOUT$ as /dev/tty on Linux): UTF-8 text as
// UTF-16 through WriteConsoleW. Colours, clearing and the cursor by
// virtual-terminal sequences where the console takes them, else by the
// console functions; no colour when `noColor`. `now` is the clock of the
// progress throttle; `virtualTerminal` false keeps to the console functions.
class WindowsConsole final : public Console {
 public:
  using Clock = ProgressThrottle::Clock::time_point (*)();
  WindowsConsole(void* output, bool noColor, Clock now = &ProgressThrottle::Clock::now, bool virtualTerminal = true);
  ~WindowsConsole() override;
  WindowsConsole(const WindowsConsole&) = delete;
  WindowsConsole& operator=(const WindowsConsole&) = delete;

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
  void EndRun() override;

  // Text of the listing sink when standard output is this same console: it
  // shares the buffer, so both streams reach the screen in program order.
  void WriteListing(std::string_view text) override;

  // Whether the console took virtual-terminal sequences.
  bool VirtualTerminal() const { return vt_; }

 private:
  void Emit(std::string_view bytes) {
    buffer_.append(bytes);
    progressAt_ = std::string::npos;
  }
  // Screen size from the console window, for the cursor tracker.
  void TakeSize();
  // Puts the colour in effect: a sequence, or the text attribute.
  void ApplyColor();
  void Restore();

  void* out_;
  bool noColor_;
  bool vt_ = false;
  bool hidden_ = false;
  bool ended_ = false;
  int color_ = LightGray;
  uint16_t restingAttributes_ = 7;  // the console's own colours before the run
  CursorTracker tracker_;
  std::string buffer_;   // UTF-8, written out at the next flush
  std::string scratch_;  // text filtered for the console
  std::wstring wide_;
  size_t progressAt_ = std::string::npos;
  bool progressKeptRow_ = false;
  Clock now_;
  ProgressThrottle throttle_;
  ProgressThrottle sizeCheck_;  // the window size is asked again at most this often
};


// Keys from the console input `input` (a HANDLE: standard input when it is
// a console), read as key events: line
// input and echo are off for the life of the object, Ctrl-C stays a control
// event. A Ctrl-C at a question ends the question's row. A walk's poll looks
// at the console at most every LookInterval of `now`: one look costs more
// than listing an entry (a round trip to the console host).
class WindowsKeyboard final : public Keyboard {
 public:
  using Clock = ProgressThrottle::Clock::time_point (*)();
  static constexpr ProgressThrottle::Clock::duration LookInterval = std::chrono::milliseconds(10);
  WindowsKeyboard(void* input, Console& console, Clock now = &ProgressThrottle::Clock::now);
  ~WindowsKeyboard() override;
  WindowsKeyboard(const WindowsKeyboard&) = delete;
  WindowsKeyboard& operator=(const WindowsKeyboard&) = delete;
  bool KeyPressed() override;
  char ReadKey() override;
  void EndRun() override;

 private:
  // Takes every input event waiting, without blocking, into keys_.
  void Fill();

  void* in_;
  Console& console_;
  Clock now_;
  ProgressThrottle::Clock::time_point lastLook_{};
  bool looked_ = false;
  bool modeSet_ = false;
  bool broken_ = false;      // the input can no longer be read
  char16_t highSurrogate_ = 0;  // the first half of a character typed
  std::string keys_;         // decoded, not yet read
};

// One key-down event as the old keyboard gives it, appended to `keys`: a
// character as typed (anything beyond ASCII as "?"), or 0 and the scan code
// for a function, cursor or editing key; a lone Shift, Ctrl, Alt or lock key
// gives nothing. `unit` is the UTF-16 unit of the event; `pendingHigh` holds
// the first half of a surrogate pair until the second comes.
void AppendKeyEvent(std::string& keys, uint16_t virtualKey, uint16_t scanCode, char16_t unit, int repeat,
                    char16_t& pendingHigh);

}  // namespace delvo
