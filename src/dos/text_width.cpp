// Characters and terminal columns of UTF-8 text.
#include "dos/text_width.h"

#include <cstdint>
#include <iterator>

namespace delvo {

// Length of the UTF-8 character at the start of `s`; 1 for a byte that does
// not start a valid sequence (overlong forms and surrogates included, so
// that what a terminal shows as one "?" per byte counts one per byte too).
size_t Utf8Length(std::string_view s) {
  const auto b = static_cast<unsigned char>(s[0]);
  size_t len = 1;
  unsigned char low = 0x80;  // the range of the second byte
  unsigned char high = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) len = 2;
  else if (b >= 0xE0 && b <= 0xEF) len = 3;
  else if (b >= 0xF0 && b <= 0xF4) len = 4;
  if (b == 0xE0) low = 0xA0;
  else if (b == 0xED) high = 0x9F;
  else if (b == 0xF0) low = 0x90;
  else if (b == 0xF4) high = 0x8F;
  if (len == 1 || len > s.size()) return 1;
  const auto second = static_cast<unsigned char>(s[1]);
  if (second < low || second > high) return 1;
  for (size_t i = 2; i < len; ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return 1;
  }
  return len;
}

namespace {

// The code point of the valid UTF-8 sequence of `len` bytes at the start of `s`.
uint32_t CodePoint(std::string_view s, size_t len) {
  const auto b = static_cast<unsigned char>(s[0]);
  uint32_t cp = len == 2 ? b & 0x1Fu : len == 3 ? b & 0x0Fu : b & 0x07u;
  for (size_t i = 1; i < len; ++i) cp = (cp << 6) | (static_cast<unsigned char>(s[i]) & 0x3Fu);
  return cp;
}

struct Range {
  uint32_t First;
  uint32_t Last;
};

bool InRanges(uint32_t cp, const Range* begin, const Range* end) {
  for (const Range* r = begin; r != end; ++r) {
    if (cp >= r->First && cp <= r->Last) return true;
  }
  return false;
}

// Combining marks and zero-width characters: no column of their own.
constexpr Range ZeroWidth[] = {{0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x0610, 0x061A},
                               {0x064B, 0x065F}, {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF}, {0x200B, 0x200F},
                               {0x20D0, 0x20FF}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F}, {0xE0100, 0xE01EF}};

// Wide and fullwidth characters: two columns.
constexpr Range Wide[] = {{0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x23E9, 0x23EC},
                          {0x2E80, 0x303E},   {0x3041, 0x33FF},   {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},
                          {0xA000, 0xA4CF},   {0xA960, 0xA97F},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},
                          {0xFE10, 0xFE19},   {0xFE30, 0xFE6F},   {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},
                          {0x16FE0, 0x16FE4}, {0x17000, 0x18AFF}, {0x1B000, 0x1B2FF}, {0x1F300, 0x1F64F},
                          {0x1F680, 0x1F6FF}, {0x1F900, 0x1F9FF}, {0x1FA70, 0x1FAFF}, {0x20000, 0x3FFFD}};

}  // namespace

size_t CharColumns(std::string_view text) {
  if (text.empty() || static_cast<unsigned char>(text[0]) < 0x80) return 1;
  const size_t len = Utf8Length(text);
  if (len == 1) return 1;
  const uint32_t cp = CodePoint(text, len);
  if (cp < 0x300) return 1;
  if (InRanges(cp, std::begin(ZeroWidth), std::end(ZeroWidth))) return 0;
  return InRanges(cp, std::begin(Wide), std::end(Wide)) ? 2 : 1;
}

size_t ColumnCount(std::string_view text) {
  size_t columns = 0;
  for (size_t i = 0; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++columns;
      ++i;
      continue;
    }
    columns += CharColumns(text.substr(i));
    i += Utf8Length(text.substr(i));
  }
  return columns;
}

std::string_view LastColumns(std::string_view text, size_t n) {
  size_t columns = ColumnCount(text);
  size_t i = 0;
  while (columns > n && i < text.size()) {
    columns -= CharColumns(text.substr(i));
    i += Utf8Length(text.substr(i));
  }
  // A mark left at the front has lost the character it belonged to.
  while (i < text.size() && CharColumns(text.substr(i)) == 0) i += Utf8Length(text.substr(i));
  return text.substr(i);
}

size_t CharCount(std::string_view text) {
  size_t count = 0;
  for (size_t i = 0; i < text.size(); ++count) {
    i += static_cast<unsigned char>(text[i]) < 0x80 ? 1 : Utf8Length(text.substr(i));
  }
  return count;
}

}  // namespace delvo
