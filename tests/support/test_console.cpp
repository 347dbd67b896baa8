// The test screen follows the old console: immediate wrap past the last
// column, LF moves down (scrolling at the bottom row), CR to column 1.
#include "support/test_console.h"

namespace delvo {

// Models the screen as a grid of cells, with a cursor counted from 1 that Write moves as it stores
// characters in the current colour. Line ends and wrapping both go through LineFeed, the one place
// that scrolls. Keys come from a queue that tests fill, and Row, ColorAt and Text read the screen
// back.
TestConsole::TestConsole(int rows, int cols)
    : rows_(rows), cols_(cols), cells_(static_cast<size_t>(rows), std::vector<Cell>(static_cast<size_t>(cols))) {}

void TestConsole::LineFeed() {
  // The column stays as it is, so LF without CR continues further down in the same column.
  if (row_ < rows_) {
    ++row_;
    return;
  }
  cells_.erase(cells_.begin());
  cells_.emplace_back(static_cast<size_t>(cols_), Cell{" ", color_});
}

void TestConsole::Write(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\r') {
      col_ = 1;
      ++i;
      continue;
    }
    if (c == '\n') {
      LineFeed();
      ++i;
      continue;
    }
    // Backspace moves the cursor without erasing, and stops at column 1.
    if (c == 8) {
      if (col_ > 1) --col_;
      ++i;
      continue;
    }
    if (c == 7) {
      ++bells_;
      ++i;
      continue;
    }
    // One UTF-8 character per cell.
    size_t len = 1;
    // A lead byte takes its continuation bytes along, so the three bytes E6 BC A2 fill one cell
    // and advance one column.
    if (c >= 0xC0) {
      while (i + len < text.size() && (static_cast<unsigned char>(text[i + len]) & 0xC0) == 0x80) ++len;
    }
    cells_[static_cast<size_t>(row_ - 1)][static_cast<size_t>(col_ - 1)] = Cell{std::string(text.substr(i, len)), color_};
    i += len;
    // Wraps at once: on 80 columns, the 80th character of row 3 leaves the cursor at row 4, column
    // 1, so a following CR LF leaves row 4 blank.
    if (++col_ > cols_) {
      col_ = 1;
      LineFeed();
    }
  }
}

void TestConsole::ClrScr() {
  for (auto& row : cells_) {
    for (auto& cell : row) cell = Cell{" ", color_};
  }
  row_ = 1;
  col_ = 1;
}

void TestConsole::ClrEol() {
  auto& row = cells_[static_cast<size_t>(row_ - 1)];
  for (int c = col_; c <= cols_; ++c) row[static_cast<size_t>(c - 1)] = Cell{" ", color_};
}

char TestConsole::ReadKey() {
  if (keys_.empty()) {
    ++readsPastEnd_;
    return 27;
  }
  const char c = keys_.front();
  keys_.pop_front();
  return c;
}

std::string TestConsole::Row(int r) const {
  std::string out;
  for (const Cell& cell : cells_[static_cast<size_t>(r - 1)]) out += cell.Ch;
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

int TestConsole::ColorAt(int r, int c) const {
  return cells_[static_cast<size_t>(r - 1)][static_cast<size_t>(c - 1)].Color;
}

std::string TestConsole::Text() const {
  int last = 0;
  // Blank rows between text are kept and those after it dropped: "a" in row 1 and "c" in row 3
  // give "a\n\nc".
  for (int r = 1; r <= rows_; ++r) {
    if (!Row(r).empty()) last = r;
  }
  std::string out;
  for (int r = 1; r <= last; ++r) {
    if (r > 1) out += '\n';
    out += Row(r);
  }
  return out;
}

}  // namespace delvo
