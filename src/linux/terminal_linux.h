// The console and keyboard on the controlling terminal (Linux).
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "console/buffered_screen.h"
#include "console/keyboards.h"
#include "dos/console.h"

namespace delvo {

// The buffered screen on the terminal device; colours as SGR sequences
// unless `noColor`. `now` is the clock of the progress throttle.
class TerminalConsole final : public BufferedScreen {
 public:
  TerminalConsole(int ttyFd, bool noColor, Clock now = &ProgressThrottle::Clock::now);
  ~TerminalConsole() override;

 protected:
  void Send(std::string_view bytes) override;
  void CheckSize(bool force) override;
  void CursorShown(bool visible) override;

 private:
  // Screen size from the terminal, for the cursor tracker.
  void TakeSize();

  int fd_;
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
class TerminalKeyboard final : public QueuedKeyboard {
 public:
  TerminalKeyboard(int ttyFd, Console& console, QuestionRow* row = nullptr);
  ~TerminalKeyboard() override;
  void EndRun() override;

 protected:
  void Look() override;
  bool WaitForKeys() override;
  void BeforeQuestion() override;
  bool EndsRowOnBreak() const override { return row_ == nullptr || !row_->Empty(); }

 private:
  // Reads what is waiting (up to `waitMs` for the first byte) and decodes it.
  void Fill(int waitMs);

  // A stop and continue while waiting for a key.
  void TakeContinue(int waitMs);

  int fd_;
  QuestionRow* row_;
  bool raw_ = false;
  bool signalled_ = false;  // SIGIO marks arriving input
  bool eof_ = false;
  std::string bytes_;  // read, not yet decoded
};

}  // namespace delvo
