// The queued keyboard and the line keyboard.
#include "console/keyboards.h"

#include "dos/break_flag.h"
#include "dos/run_end.h"

namespace delvo {

bool QueuedKeyboard::KeyPressed() {
  CheckBreak();
  if (keys_.empty()) Look();
  console_.FlushIfDue();
  return !keys_.empty();
}

char QueuedKeyboard::ReadKey() {
  try {
    CheckBreak();
    console_.Flush();
    BeforeQuestion();
    while (keys_.empty()) {
      if (!WaitForKeys()) return 27;  // no key can ever come: as Esc
      CheckBreak();
    }
  } catch (const RunEnd&) {
    if (EndsRowOnBreak()) console_.Write("\r\n");
    console_.Flush();
    throw;
  }
  const char c = keys_.front();
  keys_.erase(0, 1);
  return c;
}

bool LineKeyboard::Take(bool wait) {
  if (have_) return true;
  if (ended_) return false;
  const int b = ReadByte(wait);
  if (b == Ended) ended_ = true;
  if (b < 0) return false;
  next_ = static_cast<char>(b);
  have_ = true;
  return true;
}

bool LineKeyboard::KeyPressed() {
  CheckBreak();
  // Only an Esc sent ahead is a key pressed during a walk; any other byte
  // begins the answer to the next question and waits for it.
  return Take(false) && next_ == 27;
}

char LineKeyboard::ReadKey() {
  CheckBreak();
  console_.Flush();
  if (!Take(true)) return 27;  // at the end of the input: as Esc, nothing without a key
  have_ = false;
  const char key = next_;
  // Esc ends the run: nothing more is read (the rest of its line may never come).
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
