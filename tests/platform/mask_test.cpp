// Mask matching by name and extension part, over characters.
#include "platform/mask.h"

#include <gtest/gtest.h>

namespace delvo::testing {
namespace {

// Runs each row of a name, mask and expected answer through MatchesMask, then checks the two
// helpers that count and cut text by character. A failing row prints its name and mask, since the
// comparison alone would show just two booleans.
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

// The extension starts at the last dot: archive.tar.gz splits into archive.tar and gz, so
// archive.* fails while archive.tar.* matches. A ? beyond the end of a part is satisfied, and text
// after a * in the same part is not compared, so azzz.txt fits a*b.txt.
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
                      MaskCase{".", "*.txt", false}, MaskCase{"..", "a*.*", false}));

TEST(CharCount, CountsCharactersAndStrayBytesOneEach) {
  EXPECT_EQ(CharCount("café.txt"), 8u);
  // 0xff never starts a UTF-8 character and 0xc3 lacks its second byte, so each counts as one.
  EXPECT_EQ(CharCount("a\xff\xc3"), 3u);
  EXPECT_EQ(FirstChars("ééé", 2), "éé");
}

}  // namespace
}  // namespace delvo::testing
