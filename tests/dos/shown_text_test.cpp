// Names as every sink and a terminal may be shown them.
#include "dos/shown_text.h"

#include <gtest/gtest.h>

#include "dos/text_width.h"

#include <string>

namespace delvo::testing {
namespace {

TEST(TerminalText, ReplacesInvalidBytesAndC1ControlsOnePerCharacter) {
  struct Case {
    std::string In;
    std::string Out;
  };
  const Case cases[] = {
      {"plain\r\n", "plain\r\n"},
      {"café €\xf0\x9f\x98\x80", "café €\xf0\x9f\x98\x80"},
      {"bad\xff.txt", "bad?.txt"},
      {"csi\xc2\x9b" "31m", "csi?31m"},
      {"nbsp\xc2\xa0", "nbsp\xc2\xa0"},
      {"cut\xe2\x82", "cut??"},
      {"overlong\xc0\xaf", "overlong??"},
      {"surrogate\xed\xa0\x80", "surrogate???"},
  };
  for (const Case& c : cases) {
    std::string scratch;
    const std::string out(TerminalText(c.In, scratch));
    EXPECT_EQ(out, c.Out) << c.In;
    // Replacement must keep the character count, or widths worked out beforehand would be wrong:
    // "cut" with two stray bytes counts five before and after.
    EXPECT_EQ(CharCount(out), CharCount(c.In)) << c.In;
  }
}

TEST(ShownText, ControlCharactersBecomeQuestionMarks) {
  // Only bytes below 0x20 and 0x7f are replaced here, six in a row after "[32m". The stray 0xff
  // and the C1 control pass through, being left to TerminalText.
  EXPECT_EQ(ShownText("a\x1b[32m\r\n\t\a\x7f\x01z\xff\xc2\x9b"), "a?[32m??????z\xff\xc2\x9b");
  std::string line = "x ";
  AppendShown(line, "\x1b]0;t\a");
  EXPECT_EQ(line, "x ?]0;t?");
}

}  // namespace
}  // namespace delvo::testing
