// The progress display of a walk, as the console is given it.
#include "listing/entry.h"

#include <gtest/gtest.h>

#include "support/fixture.h"

namespace delvo::testing {
namespace {

// A directory name cannot drive the screen: its control characters reach
// the console as "?", and the display ends on its own row.
TEST(ShowProgress, ControlCharactersOfThePathShowAsQuestionMarks) {
  StateHarness h;
  ShowProgress(h.St, "c:\\dir\x1b[32mGREEN\\sub\rx\n\\\x7f\a\\");
  EXPECT_EQ(h.Screen.Row(1), "c:\\dir?[32mGREEN\\sub?x?\\??\\");
  EXPECT_EQ(h.Screen.CursorRow(), 1);
  EXPECT_EQ(h.Screen.CursorCol(), 1);
  EXPECT_EQ(h.Screen.Bells(), 0);
}

}  // namespace
}  // namespace delvo::testing
