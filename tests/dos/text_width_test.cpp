// Characters and columns of UTF-8 text.
#include "dos/text_width.h"

#include <gtest/gtest.h>

#include <string>

namespace delvo::testing {
namespace {

TEST(CharCount, CountsCharactersAndStrayBytesOneEach) {
  EXPECT_EQ(CharCount("café.txt"), 8u);
  EXPECT_EQ(CharCount("a\xff\xc3"), 3u);
  // Overlong forms and surrogates are no characters: one per byte, as a
  // terminal is shown them ("?" each).
  EXPECT_EQ(CharCount("\xe0\x80\xaf"), 3u);
  EXPECT_EQ(CharCount("\xed\xa0\x80"), 3u);
  EXPECT_EQ(CharCount("\xf4\x90\x80\x80"), 4u);
  EXPECT_EQ(CharCount("\xf0\x9f\x98\x80"), 1u);
}

// Columns on a terminal: wide characters take two, combining marks none;
// a tail is cut by columns and never starts with a mark that lost its base.
struct ColumnCase {
  const char* Text;
  size_t Columns;
  size_t Room;
  const char* Tail;
};

TEST(ColumnCount, CountsColumnsAndCutsTailsByThem) {
  const ColumnCase cases[] = {
      {"abc", 3, 2, "bc"},
      {"caf\xc3\xa9", 4, 4, "caf\xc3\xa9"},                            // precomposed: one column
      {"e\xcc\x81x", 2, 1, "x"},                                        // e and a combining acute, then x
      {"ae\xcc\x81", 2, 1, "e\xcc\x81"},                                // the mark stays with its base
      {"ab\xe6\xbc\xa2\xe5\xad\x97", 6, 3, "\xe5\xad\x97"},             // CJK: two columns each
      {"abc\xe6\xbc\xa2", 5, 4, "bc\xe6\xbc\xa2"},
      {"\xed\x95\x9c\xea\xb5\xad", 4, 4, "\xed\x95\x9c\xea\xb5\xad"},   // Hangul
      {"x\xf0\x9f\x98\x80", 3, 2, "\xf0\x9f\x98\x80"},                  // an emoji: two
      {"\xef\xbc\xa1" "b", 3, 1, "b"},                                  // fullwidth A
      {"a\xff" "b", 3, 2, "\xff" "b"},                                  // a stray byte shows as "?"
      {"", 0, 5, ""},
  };
  for (const ColumnCase& c : cases) {
    EXPECT_EQ(ColumnCount(c.Text), c.Columns) << c.Text;
    EXPECT_EQ(LastColumns(c.Text, c.Room), c.Tail) << c.Text;
  }
}

// What a terminal is sent: invalid bytes and C1 controls become "?", one per
// counted character, so the widths stay; control characters below 0x80
// pass (names come through ShownText first).

}  // namespace
}  // namespace delvo::testing
