// The console without a screen: plain lines, the same on every host.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "console/cursor_tracker.h"
#include "dos/console.h"

namespace delvo {

// Writes whole lines through `put`, without colour or cursor control, each
// ended by `lineEnd` (LF alone on Linux, CR LF on Windows). Text that a CR
// sends back over (the progress display) is never written.
class LineConsole : public Console {
 public:
  using Put = std::function<void(std::string_view bytes)>;
  LineConsole(Put put, std::string lineEnd) : put_(std::move(put)), lineEnd_(std::move(lineEnd)) {}
  ~LineConsole() override { Flush(); }
  LineConsole(const LineConsole&) = delete;
  LineConsole& operator=(const LineConsole&) = delete;

  void Write(std::string_view text) override;
  void TextColor(int) override {}
  void ClrScr() override { tracker_.Home(); }
  void ClrEol() override {}
  // Without a screen there is no row to show it on.
  void Progress(std::string_view) override {}
  int WhereY() override { return tracker_.Row(); }
  uint16_t CursorShape() override { return shape_; }
  void SetCursorShape(uint16_t shape) override { shape_ = shape; }
  // Writes a started line, such as a question waiting for its key.
  void Flush() override;
  // A line left open (a question cut short by the end of the run) is
  // ended, so a report written after it stands on a line of its own.
  void EndRun() override;
  bool HoldLines(std::function<void()> beforeRelease) override;
  uint64_t HeldMark() const override { return heldFrom_ + held_.size() + (line_.size() - written_); }
  void DropHeldFrom(uint64_t mark) override;

  // Held text goes out when it reaches this much.
  static constexpr size_t HeldCapacity = 16 * 1024;

 private:
  // Text of whole rows, and of a started row when it must show: held, or
  // written at once.
  void Emit(std::string_view bytes);
  // Writes the held text out, after beforeRelease_.
  void Release();

  Put put_;
  std::string lineEnd_;
  std::string line_;       // the row as it stands
  size_t written_ = 0;     // how much of line_ has gone out already
  bool returned_ = false;  // a CR came: the next text starts the row again
  uint16_t shape_ = 0x0607;
  std::function<void()> beforeRelease_;
  bool holding_ = false;
  bool releasing_ = false;
  std::string held_;       // whole rows not yet written
  uint64_t heldFrom_ = 0;  // the mark of held_'s first byte
  CursorTracker tracker_;
};

}  // namespace delvo
