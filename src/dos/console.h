// The colour text console and the keyboard.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

namespace delvo {

constexpr int LightGray = 7;
constexpr int Yellow = 14;
constexpr int White = 15;

class Console {
 public:
  virtual ~Console() = default;
  // Text at the cursor in the current colour; CR, LF, BS and BEL act as on
  // the old console.
  virtual void Write(std::string_view text) = 0;
  virtual void TextColor(int color) = 0;
  virtual void ClrScr() = 0;
  virtual void ClrEol() = 0;
  // The cursor row, 1 at the top.
  virtual int WhereY() = 0;
  // The cursor-shape service: start line in the high byte, end line in the
  // low byte; a start byte with bit 5 set hides the cursor.
  virtual uint16_t CursorShape() = 0;
  virtual void SetCursorShape(uint16_t shape) = 0;
  // The progress display of a walk: the text, the rest of the row cleared
  // and a CR, so that whatever comes next overwrites the row. A console
  // may hold it back briefly and show only the latest of several that
  // follow one another quickly; the screen ends up the same.
  virtual void Progress(std::string_view text) {
    Write(text);
    ClrEol();
    Write("\r");
  }
  // Shows a progress display that was held back, once it is due.
  virtual void FlushIfDue() {}
  // Makes everything written so far visible.
  virtual void Flush() {}
  // Text of the listing sink when standard output is this same screen (see
  // MakeConsoleListing): plain text, no colour, in program order with the rest.
  virtual void WriteListing(std::string_view text) { Write(text); }
  // Called once when the run ends, however it ends: back to the resting
  // colour, cursor visible, output flushed.
  virtual void EndRun() {}

  // A console without a screen may hold whole lines back, as any program's
  // standard error to a file is held, and write them at its flush points (a
  // question, Flush, the end, a full buffer). HoldLines makes it do so,
  // calling `beforeRelease` before each write of held text (which may end
  // the run, having dropped what must not show); an empty one stops the
  // holding. False for a console that does not hold (a terminal).
  virtual bool HoldLines(std::function<void()> /*beforeRelease*/) { return false; }
  // Where the next text written will stand among the held text, for DropHeldFrom.
  virtual uint64_t HeldMark() const { return 0; }
  // Drops the text written from `mark` on that has not gone out yet.
  virtual void DropHeldFrom(uint64_t /*mark*/) {}
};

class Keyboard {
 public:
  virtual ~Keyboard() = default;
  // True when a key, or the second character of an extended key, is
  // waiting. Never blocks; consumes nothing.
  virtual bool KeyPressed() = 0;
  // Waits for one key and consumes it. An extended key gives 0, then its scan
  // code on the next call. When no key can ever come, answers Esc (27).
  virtual char ReadKey() = 0;
  // Called once when the run ends: the terminal goes back to how it was.
  virtual void EndRun() {}
};

// The keyboard of a run that reads no key (a listing for programs): none
// is ever waiting, and a question, which such a run never asks, answers Esc.
class NoKeyboard final : public Keyboard {
 public:
  bool KeyPressed() override { return false; }
  char ReadKey() override { return 27; }
};

// Writes text in a colour and goes back to the resting colour, so that no
// path can forget the return.
inline void WriteIn(Console& con, int color, std::string_view text) {
  con.TextColor(color);
  con.Write(text);
  con.TextColor(LightGray);
}

}  // namespace delvo
