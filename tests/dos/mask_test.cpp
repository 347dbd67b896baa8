// Mask matching by name and extension part, over characters.
#include "dos/mask.h"

#include <gtest/gtest.h>

#include "support/test_names.h"

namespace delvo::testing {
namespace {

// Checks MatchesMask against a table of names and masks, then runs "." and ".." through masks of
// their own. Name and mask are each split at the last dot and both parts have to match, so most
// rows probe where that split falls or what a wildcard may cover.
struct MaskCase {
  std::string Name;
  std::string Mask;
  bool Matches;
};

void PrintTo(const MaskCase& c, std::ostream* os) {
  *os << '"' << c.Name << (c.Matches ? "\" matches \"" : "\" does not match \"") << c.Mask << '"';
}

class Masks : public ::testing::TestWithParam<MaskCase> {};

TEST_P(Masks, Match) {
  EXPECT_EQ(MatchesMask(GetParam().Name, GetParam().Mask), GetParam().Matches)
      << GetParam().Name << " against " << GetParam().Mask;
}

// "archive.tar.gz" splits into "archive.tar" and "gz", so "archive.*" fails. A "?" may also stand
// for nothing at the end of a part: "a?.txt" takes "a.txt" and "ab.txt" but not "abc.txt". Text
// after a "*" is ignored, so "a*b.txt" takes "azzz.txt". The two bytes of "é" count as one
// character for "?", but its case is not folded.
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
                      MaskCase{"IMPORTAN.TXT", "important_document.txt", false}),
    SpeltRowName());

// "." and ".." match a mask whose parts are only "*" and "?" once what
// follows a "*" is dropped, as the matching drops it for every other name.
struct DotCase {
  // The label becomes the test's name, which may hold only letters, digits and underscores, so the
  // mask itself cannot serve.
  const char* Label;
  std::string Mask;
  bool Matches;
};

std::ostream& operator<<(std::ostream& os, const DotCase& c) { return os << c.Label; }

class DotEntries : public ::testing::TestWithParam<DotCase> {};

TEST_P(DotEntries, MatchAsTheirMaskSays) {
  // Both entries are held to one expected value, so they may never differ under a mask.
  EXPECT_EQ(MatchesMask(".", GetParam().Mask), GetParam().Matches) << ". against " << GetParam().Mask;
  EXPECT_EQ(MatchesMask("..", GetParam().Mask), GetParam().Matches) << ".. against " << GetParam().Mask;
}

// "*b.*" shrinks to "*.*" and matches. In "b*.*" and "*.t*" the letter comes before the star and
// stays, and "?b.*" has no star ahead of its letter, so these fail.
INSTANTIATE_TEST_SUITE_P(
    Table, DotEntries,
    ::testing::Values(DotCase{"StarDotStar", "*.*", true}, DotCase{"LetterAfterStar", "*b.*", true},
                      DotCase{"LettersAfterBothStars", "*x.*y", true}, DotCase{"QuestionThenStar", "?*b.*", true},
                      DotCase{"Questions", "????????.???", true}, DotCase{"StarDot", "*.", true},
                      DotCase{"LetterBeforeStar", "b*.*", false}, DotCase{"PlainExtension", "*.txt", false},
                      DotCase{"LetterBeforeStarInExtension", "*.t*", false},
                      DotCase{"QuestionThenLetter", "?b.*", false}),
    [](const ::testing::TestParamInfo<DotCase>& row) { return std::string(row.param.Label); });

}  // namespace
}  // namespace delvo::testing
