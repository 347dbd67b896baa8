// The bash completion the package installs: sourced in a real bash, asked
// what it completes for a command line as bash would ask it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fixture.h"
#include "support/shell.h"
#include "support/test_names.h"

namespace delvo::testing {
namespace {

const std::string Completion = std::string(DELVO_SOURCE_DIR) + "/packaging/delvo.bash-completion";

// What the completion offers for `words` (after "delvo"), the last being the
// word under the cursor, one offer a line; run in `dir`.
std::string Offers(const std::vector<std::string>& words, const std::string& dir = "/") {
  std::string line = "COMP_WORDS=(delvo";
  for (const std::string& w : words) line += " " + Quote(w);
  line += "); COMP_CWORD=" + std::to_string(words.size()) + "; _delvo; printf '%s\\n' \"${COMPREPLY[@]}\"";
  return Shell("cd " + Quote(dir) + " && bash --noprofile --norc -c " +
               Quote("source " + Quote(Completion) + " && " + line) + " 2>&1");
}

struct OfferCase {
  const char* Label;
  std::vector<std::string> Words;
  std::string Offers;
};

void PrintTo(const OfferCase& c, std::ostream* os) { *os << c.Label; }

class BashCompletion : public ::testing::TestWithParam<OfferCase> {};

TEST_P(BashCompletion, OffersTheWordsDelvoKnows) { EXPECT_EQ(Offers(GetParam().Words), GetParam().Offers); }

INSTANTIATE_TEST_SUITE_P(
    Words, BashCompletion,
    ::testing::Values(
        OfferCase{"EverySlashSwitch", {"*.bak", "/"}, "/A\n/B\n/C\n/D\n/DY\n/F\n/I\n/K\n/L\n/P\n/Z\n"},
        OfferCase{"EveryDashSwitchAndTheLongOptions",
                  {"*.bak", "-"},
                  "-A\n-B\n-C\n-D\n-DY\n-F\n-I\n-K\n-L\n-P\n-Z\n--print0\n--json\n"},
        OfferCase{"InTheCaseBegun", {"*.bak", "/d"}, "/d\n/dy\n"},
        OfferCase{"UpperCaseBegun", {"*.bak", "-D"}, "-D\n-DY\n"},
        OfferCase{"Whole", {"*.bak", "/z"}, "/z\n"},
        OfferCase{"Print0", {"*.bak", "/f", "--p"}, "--print0\n"},
        OfferCase{"Json", {"*.bak", "--J"}, "--json\n"},
        OfferCase{"NoSuchSwitch", {"*.bak", "/q"}, "\n"},
        OfferCase{"NoSecondSpecification", {"*.bak", "x"}, "\n"},
        OfferCase{"HelpWordsFirst", {"-"}, "--help\n-h\n--version\n-?\n"},
        OfferCase{"LongHelpFirst", {"--h"}, "--help\n"}),
    RowName());

TEST(BashCompletion, FirstWordIsAHostPathAndTheFunctionIsDelvos) {
  const std::string root = MakeTree({{"proj/file.bak"}, {"proj/sub/"}});
  EXPECT_EQ(Offers({"proj/f"}, root), "proj/file.bak\n");
  EXPECT_EQ(Offers({"proj/s"}, root), "proj/sub\n");
  EXPECT_EQ(Shell("bash --noprofile --norc -c " + Quote("source " + Quote(Completion) + " && complete -p delvo")),
            "complete -F _delvo delvo\n");
}

}  // namespace
}  // namespace delvo::testing
