// Mask matching by name and extension part, over characters.
#include "dos/mask.h"

#include <gtest/gtest.h>

namespace delvo::testing {
namespace {

struct MaskCase {
  std::string Name;
  std::string Mask;
  bool Matches;
};

class Masks : public ::testing::TestWithParam<MaskCase> {};

TEST_P(Masks, Match) {
  EXPECT_EQ(MatchesMask(GetParam().Name, GetParam().Mask), GetParam().Matches)
      << GetParam().Name << " against " << GetParam().Mask;
}

INSTANTIATE_TEST_SUITE_P(
    Table, Masks,
    ::testing::Values(MaskCase{"readme.txt", "*.*", true}, MaskCase{"README", "*.*", true},
                      MaskCase{"Makefile", "*.", true}, MaskCase{"a.txt", "*.", false}, MaskCase{"README.TXT", "readme.txt", true},
                      MaskCase{"readme", "readme.*", true}, MaskCase{"a.txt", "*.tx", false},
                      MaskCase{"a.tx", "*.tx?", true}, MaskCase{"a.t", "*.t??", true},
                      MaskCase{"ab.txt", "a?.txt", true}, MaskCase{"a.txt", "a?.txt", true},
                      MaskCase{"abc.txt", "a?.txt", false}, MaskCase{"axyzb.txt", "a*b.txt", true},
                      MaskCase{"azzz.txt", "a*b.txt", true}, MaskCase{"archive.tar.gz", "*.gz", true},
                      MaskCase{"archive.tar.gz", "archive.*", false}, MaskCase{"archive.tar.gz", "archive.tar.*", true},
                      MaskCase{".profile", "*.profile", true}, MaskCase{".profile", "*.*", true},
                      MaskCase{"café.txt", "caf?.txt", true}, MaskCase{"café.txt", "CAFÉ.TXT", false},
                      MaskCase{".", "*.*", true}, MaskCase{"..", "????????.???", true},
                      MaskCase{".", "*.txt", false}, MaskCase{"..", "a*.*", false},
                      // An uncut long mask matches no 8.3 name of a FAT image.
                      MaskCase{"PAGE.HTM", "*.html", false},
                      MaskCase{"IMPORTAN.TXT", "important_document.txt", false}));

// "." and ".." match a mask whose parts are only "*" and "?" once what
// follows a "*" is dropped, as the matching drops it for every other name.
struct DotCase {
  const char* Label;
  std::string Mask;
  bool Matches;
};

std::ostream& operator<<(std::ostream& os, const DotCase& c) { return os << c.Label; }

class DotEntries : public ::testing::TestWithParam<DotCase> {};

TEST_P(DotEntries, MatchAsTheirMaskSays) {
  EXPECT_EQ(MatchesMask(".", GetParam().Mask), GetParam().Matches) << ". against " << GetParam().Mask;
  EXPECT_EQ(MatchesMask("..", GetParam().Mask), GetParam().Matches) << ".. against " << GetParam().Mask;
}

INSTANTIATE_TEST_SUITE_P(
    Table, DotEntries,
    ::testing::Values(DotCase{"StarDotStar", "*.*", true}, DotCase{"LetterAfterStar", "*b.*", true},
                      DotCase{"LettersAfterBothStars", "*x.*y", true}, DotCase{"QuestionThenStar", "?*b.*", true},
                      DotCase{"Questions", "????????.???", true}, DotCase{"StarDot", "*.", true},
                      DotCase{"LetterBeforeStar", "b*.*", false}, DotCase{"PlainExtension", "*.txt", false},
                      DotCase{"LetterBeforeStarInExtension", "*.t*", false},
                      DotCase{"QuestionThenLetter", "?b.*", false}),
    [](const ::testing::TestParamInfo<DotCase>& row) { return std::string(row.param.Label); });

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
    EXPECT_EQ(CharCount(out), CharCount(c.In)) << c.In;
  }
}

TEST(ShownText, ControlCharactersBecomeQuestionMarks) {
  EXPECT_EQ(ShownText("a\x1b[32m\r\n\t\a\x7f\x01z\xff\xc2\x9b"), "a?[32m??????z\xff\xc2\x9b");
  std::string line = "x ";
  AppendShown(line, "\x1b]0;t\a");
  EXPECT_EQ(line, "x ?]0;t?");
}

}  // namespace
}  // namespace delvo::testing
