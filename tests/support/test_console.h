// An in-memory screen and keyboard for tests: rows of cells with colours,
// the cursor, and a queue of keys.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "dos/console.h"

namespace delvo {

class TestConsole : public Console, public Keyboard {
 public:
  explicit TestConsole(int rows = 25, int cols = 80);

  // Console.
  void Write(std::string_view text) override;
  void TextColor(int color) override { color_ = color; }
  void ClrScr() override;
  void ClrEol() override;
  int WhereY() override { return row_; }
  uint16_t CursorShape() override { return shape_; }
  void SetCursorShape(uint16_t shape) override { shape_ = shape; }

  // Keyboard. With the queue empty, ReadKey answers Esc, as when no key can come.
  bool KeyPressed() override { return !keys_.empty(); }
  char ReadKey() override;

  // What the screen shows: row r (1-based) without trailing blanks.
  std::string Row(int r) const;
  // Colour of the cell at row r, column c (both 1-based).
  int ColorAt(int r, int c) const;
  // Every row that holds text, up to the last one, joined with "\n".
  std::string Text() const;
  int CursorRow() const { return row_; }
  int CursorCol() const { return col_; }
  bool CursorHidden() const { return ((shape_ >> 8) & 0x20) != 0; }
  int CurrentColor() const { return color_; }
  int Bells() const { return bells_; }

  void PushKeys(std::string_view keys) { keys_.insert(keys_.end(), keys.begin(), keys.end()); }
  size_t KeysLeft() const { return keys_.size(); }
  // ReadKey calls that found the queue empty.
  int ReadsPastEnd() const { return readsPastEnd_; }
  // Sets the cursor, as if earlier output had left it there.
  void MoveTo(int row, int col) {
    row_ = row;
    col_ = col;
  }

 private:
  struct Cell {
    std::string Ch = " ";
    int Color = LightGray;
  };
  void LineFeed();

  int rows_;
  int cols_;
  std::vector<std::vector<Cell>> cells_;
  int row_ = 1;
  int col_ = 1;
  int color_ = LightGray;
  uint16_t shape_ = 0x0607;
  int bells_ = 0;
  std::deque<char> keys_;
  int readsPastEnd_ = 0;
};

}  // namespace delvo
