// Case conversion and the cursor shape.
#include "utils/utils.h"

#include <gtest/gtest.h>

#include "support/test_console.h"

namespace delvo::testing {
namespace {

TEST(Caps, ChangesOnlyTheAsciiLetters) {
  // Bytes from 0x80 up, whole characters or a lone 0x80, must pass through unchanged.
  std::string s = "c:\\dos\\*.exe?ÿé\x80z";
  Caps(s);
  EXPECT_EQ(s, "C:\\DOS\\*.EXE?ÿé\x80Z");
  Nocaps(s);
  EXPECT_EQ(s, "c:\\dos\\*.exe?ÿé\x80z");
  // @ and [ border A-Z, ` and { border a-z: a range check off by one would change one of them.
  std::string all = "AZaz@[`{";
  Nocaps(all);
  EXPECT_EQ(all, "azaz@[`{");
  Caps(all);
  EXPECT_EQ(all, "AZAZ@[`{");
  std::string empty;
  Caps(empty);
  Nocaps(empty);
  EXPECT_EQ(empty, "");
}

TEST(Cursor, IsHiddenAndRestoredToItsShape) {
  TestConsole screen;
  screen.SetCursorShape(0x0d0e);
  // Starts at 0, so the shape checked below must come from CursorOff.
  uint16_t saved = 0;
  CursorOff(screen, saved);
  EXPECT_EQ(saved, 0x0d0e);
  EXPECT_TRUE(screen.CursorHidden());
  CursorOn(screen, saved);
  // Restoring twice must leave the same shape.
  CursorOn(screen, saved);
  EXPECT_EQ(screen.CursorShape(), 0x0d0e);
}

}  // namespace
}  // namespace delvo::testing
