// The console and keyboard on the controlling terminal (Linux).
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "dos/console.h"
#include "console/cursor_tracker.h"
#include "console/progress_throttle.h"
#include "dos/text_out.h"

namespace delvo {

// Writes to the terminal device; colours as SGR sequences unless `noColor`.
// `now` is the clock of the progress throttle.
class TerminalConsole final : public Console {
 public:
  using Clock = ProgressThrottle::Clock::time_point (*)();
  TerminalConsole(int ttyFd, bool noColor, Clock now = &ProgressThrottle::Clock::now);
  ~TerminalConsole() override;
  TerminalConsole(const TerminalConsole&) = delete;
  TerminalConsole& operator=(const TerminalConsole&) = delete;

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

  // Text of the listing sink when standard output is this same terminal:
  // it shares the buffer, so both streams reach the screen in program order.
  void WriteListing(std::string_view text) override;

 private:
  void Emit(std::string_view bytes) {
    buffer_.append(bytes);
    progressAt_ = std::string::npos;
  }
  // Screen size from the terminal, for the cursor tracker.
  void TakeSize();

  int fd_;
  bool noColor_;
  bool hidden_ = false;
  int color_ = LightGray;
  CursorTracker tracker_;
  std::string buffer_;
  std::string scratch_;  // text filtered for the terminal
  // Where a progress display not yet written out starts in buffer_, while
  // nothing else has followed it; npos otherwise.
  size_t progressAt_ = std::string::npos;
  bool progressKeptRow_ = false;  // it ended on the row it started on
  bool progressLast_ = false;     // a progress display is the last text on the screen
  Clock now_;
  ProgressThrottle throttle_;
};


// The row of the screen that a question stands on, as the keyboard needs it
// while it waits for the answer.
class QuestionRow {
 public:
  virtual ~QuestionRow() = default;
  // Writes the row again from its first column, over whatever stands there.
  virtual void ShowAgain() = 0;
  // Whether the cursor is at the start of an empty row.
  virtual bool Empty() const = 0;
};

// Keys from the terminal, in raw mode for the life of the object. When the
// run is continued in the foreground during a question (Ctrl-Z, then fg),
// the question's `row` is shown again; a Ctrl-C at a question ends its row
// (unless it is empty), so that the shell's prompt starts a line of its own.
class TerminalKeyboard final : public Keyboard {
 public:
  TerminalKeyboard(int ttyFd, Console& console, QuestionRow* row = nullptr);
  ~TerminalKeyboard() override;
  TerminalKeyboard(const TerminalKeyboard&) = delete;
  TerminalKeyboard& operator=(const TerminalKeyboard&) = delete;
  bool KeyPressed() override;
  char ReadKey() override;
  void EndRun() override;

 private:
  // Reads what is waiting (up to `waitMs` for the first byte) and decodes it.
  void Fill(int waitMs);

  // A stop and continue while waiting for a key.
  void TakeContinue(int waitMs);

  int fd_;
  Console& console_;
  QuestionRow* row_;
  bool raw_ = false;
  bool signalled_ = false;  // SIGIO marks arriving input
  bool eof_ = false;
  std::string bytes_;  // read, not yet decoded
  std::string keys_;   // decoded, not yet read
};

}  // namespace delvo
