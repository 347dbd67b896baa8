// The cursor row followed through written text, as a terminal moves it.
#include "console/cursor_tracker.h"

#include <gtest/gtest.h>

#include <string>

namespace delvo::testing {
namespace {

// Feeds text to a CursorTracker and checks the row it reports, counted from 1. The table runs each
// case on a fresh tracker of 25 rows by 80 columns; a separate test covers the default size, a
// shrinking window and Home. Several cases turn on the wrap that stays pending after the last
// column until another character comes.
struct TrackCase {
  const char* Title;
  std::string Text;
  int Row;
};

std::string Times(int n, const std::string& s) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

void PrintTo(const TrackCase& c, std::ostream* os) { *os << c.Title; }

class TrackerTable : public ::testing::TestWithParam<TrackCase> {};

TEST_P(TrackerTable, RowOnAn80x25Screen) {
  CursorTracker t;
  t.Resize(25, 80);
  t.Feed(GetParam().Text);
  EXPECT_EQ(t.Row(), GetParam().Row);
}

// A hundred x fill row 1 and put 20 on row 2, so the line end leads to row 3; thirty lines would
// reach row 31 but stop at 25.
INSTANTIATE_TEST_SUITE_P(
    Rows, TrackerTable,
    ::testing::Values(TrackCase{"Nothing", "", 1}, TrackCase{"TwoLines", "a\r\nb\r\n", 3},
                      TrackCase{"ProgressStaysOnItsRow", "c:\\games\\\r", 1},
                      // The terminal keeps the cursor on the last column until the next character.
                      TrackCase{"FullRowThenLineEnd", Times(80, "x") + "\r\n", 2},
                      TrackCase{"FullRowThenMore", Times(80, "x") + "y", 2},
                      TrackCase{"TwoFullRows", Times(160, "x"), 2},
                      TrackCase{"WrappedLine", Times(100, "x") + "\r\n", 3},
                      TrackCase{"ScrollsAtTheBottom", Times(30, "line\r\n"), 25},
                      TrackCase{"BackspaceUndoesThePendingWrap", Times(80, "x") + "\by", 1},
                      TrackCase{"Utf8CountsCharacters", Times(80, "\xc3\xa9") + "\r\n", 2},
                      // Wide characters take two columns, combining marks none.
                      TrackCase{"WideCharactersFillARow", Times(40, "\xe6\xbc\xa2") + "\r\n", 2},
                      TrackCase{"WideCharactersWrap", Times(41, "\xe6\xbc\xa2") + "\r\n", 3},
                      TrackCase{"WideCharacterOnTheLastColumnWraps", Times(79, "x") + "\xe6\xbc\xa2", 2},
                      TrackCase{"CombiningMarksTakeNoColumn", Times(80, "e\xcc\x81") + "\r\n", 2},
                      TrackCase{"BellDoesNotMove", Times(85, "\a"), 1}),
    [](const ::testing::TestParamInfo<TrackCase>& row) { return std::string(row.param.Title); });

TEST(CursorTracker, HomeAndSmallerWindow) {
  CursorTracker t;
  // Fed without a Resize: 20 line ends from row 1 give 21, so the default screen must have at
  // least 21 rows.
  t.Feed(Times(20, "\r\n"));
  EXPECT_EQ(t.Row(), 21);
  t.Resize(10, 40);
  EXPECT_EQ(t.Row(), 10);
  t.Home();
  EXPECT_EQ(t.Row(), 1);
  // On 40 columns the 41st x wraps to row 2.
  t.Feed(Times(41, "x"));
  EXPECT_EQ(t.Row(), 2);
}

}  // namespace
}  // namespace delvo::testing
