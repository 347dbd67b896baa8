// The two keyboards both hosts have: keys from a terminal or console,
// queued as the old keyboard gives them, and answers read as lines when
// there is none. Each host adds only how it reads.
#pragma once

#include <string>

#include "dos/console.h"

namespace delvo {

// Keys decoded into a queue: one character per ReadKey, an extended key as
// 0 and its scan code. A break at a question ends the question's row, so
// that what follows (the shell's prompt) starts on a row of its own.
class QueuedKeyboard : public Keyboard {
 public:
  explicit QueuedKeyboard(Console& console) : console_(console) {}
  QueuedKeyboard(const QueuedKeyboard&) = delete;
  QueuedKeyboard& operator=(const QueuedKeyboard&) = delete;
  bool KeyPressed() override;
  char ReadKey() override;

 protected:
  // Takes the keys already waiting into Keys(), without blocking.
  virtual void Look() = 0;
  // Waits for input and takes it into Keys() (a break ends the wait);
  // false when no key can ever come (the terminal is gone).
  virtual bool WaitForKeys() = 0;
  // Called as a question begins to wait.
  virtual void BeforeQuestion() {}
  // Whether a break at a question ends its row (not when the row is empty).
  virtual bool EndsRowOnBreak() const { return true; }

  std::string& Keys() { return keys_; }
  Console& Screen() { return console_; }

 private:
  Console& console_;
  std::string keys_;  // decoded, not yet read
};

// Answers read as lines, the way `rm -i` reads them, so that scripted
// answers stay in step with the questions: a question or a pause reads one
// line and takes its first byte as the key (an empty line is Enter, 13); a
// walk's poll sees a key only when the next byte is Esc (an Esc sent ahead
// still ends the run). At the end of the input every question answers Esc.
class LineKeyboard : public Keyboard {
 public:
  explicit LineKeyboard(Console& console) : console_(console) {}
  bool KeyPressed() override;
  char ReadKey() override;

 protected:
  static constexpr int NoneYet = -1;
  static constexpr int Ended = -2;
  // The next byte of the input: waiting for it when `wait`, else only one
  // that is there already (NoneYet otherwise); Ended at the end of the input.
  virtual int ReadByte(bool wait) = 0;

 private:
  bool Take(bool wait);

  Console& console_;
  bool ended_ = false;
  bool have_ = false;
  char next_ = 0;
};

}  // namespace delvo
