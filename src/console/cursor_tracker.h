// Follows the cursor through the text written to a screen, without asking the terminal.
#pragma once

#include <string_view>

#include "dos/text_width.h"

namespace delvo {

class CursorTracker {
 public:
  void Resize(int rows, int cols) {
    rows_ = rows > 0 ? rows : 25;
    cols_ = cols > 0 ? cols : 80;
    // A smaller window keeps the cursor on its last row.
    if (row_ > rows_) row_ = rows_;
    if (col_ > cols_) col_ = cols_;
  }
  void Home() {
    row_ = 1;
    col_ = 1;
    pendingWrap_ = false;
  }
  // Text as the terminal sees it, escape sequences excluded. LF also goes
  // to column 1, as the terminal's output processing makes it do.
  void Feed(std::string_view text) {
    for (size_t i = 0; i < text.size(); ++i) {
      const auto c = static_cast<unsigned char>(text[i]);
      // A run of plain ASCII that fits on the row moves the cursor by its length.
      if (c >= 32 && c < 0x80 && !pendingWrap_) {
        size_t end = i + 1;
        while (end < text.size() && static_cast<unsigned char>(text[end]) >= 32 &&
               static_cast<unsigned char>(text[end]) < 0x80) {
          ++end;
        }
        if (static_cast<size_t>(col_) + (end - i) <= static_cast<size_t>(cols_)) {
          col_ += static_cast<int>(end - i);
          i = end - 1;
          continue;
        }
      }
      if (c == '\r') {
        col_ = 1;
        pendingWrap_ = false;
      } else if (c == '\n') {
        col_ = 1;
        pendingWrap_ = false;
        if (row_ < rows_) ++row_;
      } else if (c == 8) {
        if (col_ > 1) --col_;
        pendingWrap_ = false;
      } else if (c < 32 || (c & 0xC0) == 0x80) {
        // Other control bytes do not move; UTF-8 continuation bytes belong
        // to the character already counted.
      } else {
        const size_t width = c < 0x80 ? 1 : CharColumns(text.substr(i));
        if (width == 0) continue;  // a combining mark joins the character before it
        // A wide character that does not fit on the last column goes to the next row.
        if (pendingWrap_ || (width == 2 && col_ == cols_ && cols_ > 1)) {
          col_ = 1;
          if (row_ < rows_) ++row_;
          pendingWrap_ = false;
        }
        // The terminal holds the cursor on the last column until the next
        // character arrives.
        if (col_ + static_cast<int>(width) <= cols_) {
          col_ += static_cast<int>(width);
        } else {
          col_ = cols_;
          pendingWrap_ = true;
        }
      }
    }
  }
  int Row() const { return row_; }
  int Rows() const { return rows_; }
  int Cols() const { return cols_; }

 private:
  int rows_ = 25;
  int cols_ = 80;
  int row_ = 1;
  int col_ = 1;
  bool pendingWrap_ = false;
};

}  // namespace delvo
