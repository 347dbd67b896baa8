// The console and keyboard on a real Windows console.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "console/buffered_screen.h"
#include "console/keyboards.h"
#include "console/progress_throttle.h"
#include "dos/console.h"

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
class WindowsConsole final : public BufferedScreen {
 public:
  WindowsConsole(void* output, bool noColor, Clock now = &ProgressThrottle::Clock::now, bool virtualTerminal = true);
  ~WindowsConsole() override;

  // Writes out what is held, then puts the console's mode, colours and
  // cursor back as they were.
  void EndRun() override;

  // Whether the console took virtual-terminal sequences.
  bool VirtualTerminal() const { return vt_; }

 protected:
  void Send(std::string_view bytes) override;
  void CheckSize(bool force) override;
  bool TakesSequences() const override { return vt_; }
  void SetColorDirectly(int color) override;
  void ClearScreenDirectly() override;
  void ClearToEndOfRowDirectly() override;
  void CursorShown(bool visible) override;

 private:
  // Screen size from the console window, for the cursor tracker.
  void TakeSize();

  void* out_;
  bool vt_ = false;
  bool ended_ = false;
  uint16_t restingAttributes_ = 7;  // the console's own colours before the run
  std::wstring wide_;
  ProgressThrottle sizeCheck_;  // the window size is asked again at most this often
};


// Keys from the console input `input` (a HANDLE: standard input when it is
// a console), read as key events: line
// input and echo are off for the life of the object, Ctrl-C stays a control
// event. A Ctrl-C at a question ends the question's row. A walk's poll looks
// at the console at most every LookInterval of `now`: one look costs more
// than listing an entry (a round trip to the console host).
class WindowsKeyboard final : public QueuedKeyboard {
 public:
  static constexpr ProgressThrottle::Clock::duration LookInterval = std::chrono::milliseconds(10);
  WindowsKeyboard(void* input, Console& console, BufferedScreen::Clock now = &ProgressThrottle::Clock::now);
  ~WindowsKeyboard() override;
  // The console's input mode back as it was.
  void EndRun() override;

 protected:
  void Look() override;
  bool WaitForKeys() override;

 private:
  // Takes every input event waiting, without blocking, into Keys().
  void Fill();

  void* in_;
  BufferedScreen::Clock now_;
  ProgressThrottle::Clock::time_point lastLook_{};
  bool looked_ = false;
  bool modeSet_ = false;
  bool broken_ = false;      // the input can no longer be read
  char16_t highSurrogate_ = 0;  // the first half of a character typed
};

// One key-down event as the old keyboard gives it, appended to `keys`: a
// character as typed (anything beyond ASCII as "?"), or 0 and the scan code
// for a function, cursor or editing key; a lone Shift, Ctrl, Alt or lock key
// gives nothing. `unit` is the UTF-16 unit of the event; `pendingHigh` holds
// the first half of a surrogate pair until the second comes.
void AppendKeyEvent(std::string& keys, uint16_t virtualKey, uint16_t scanCode, char16_t unit, int repeat,
                    char16_t& pendingHigh);

}  // namespace delvo
