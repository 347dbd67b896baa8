// The help words (/?, -?, --help, --version) and the first words that keep their old meaning.
#include <gtest/gtest.h>

#include "support/fixture.h"

namespace delvo::testing {
namespace {

enum class Outcome { Help, Banner, Search };

struct HelpWordCase {
  const char* Label;
  std::vector<std::string> Args;
  Outcome Expected;
  const char* Stdout;  // the whole listing, for a search
};

void PrintTo(const HelpWordCase& c, std::ostream* os) { *os << c.Label; }

// What a run without any word leaves on the screen: the banner and the help.
std::string EmptyCommandLineScreen() {
  TestConsole screen;
  const RunResult r = RunInProcess({{}, DriveFor('X', MakeTree({{"a"}}))}, screen);
  EXPECT_EQ(r.ExitCode, 0);
  return screen.Text();
}

// The tree's one-character names, listed by the mask ?.*.
constexpr const char* OneCharacterNames =
    "Searching for ?.* in all subdirectories\r\n"
    "\r\n"
    "           c         1    a 03/07/1993     9:05  \\sub\\\r\n"
    "           a         1    a 03/07/1993     9:05  \\\r\n"
    "\r\n"
    "2 file(s) found occupying 2 byte(s)\r\n";

class HelpWords : public ::testing::TestWithParam<HelpWordCase> {};

TEST_P(HelpWords, FirstWordDecides) {
  const HelpWordCase& c = GetParam();
  const std::string root = MakeTree({{"a"}, {"bb.txt"}, {"sub/c"}});
  TestConsole screen;
  const RunResult r = RunInProcess({c.Args, DriveFor('X', root)}, screen);
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_EQ(r.Report, "");
  EXPECT_FALSE(screen.CursorHidden());
  EXPECT_EQ(screen.CurrentColor(), LightGray);

  const std::string help = EmptyCommandLineScreen();
  switch (c.Expected) {
    case Outcome::Help:
      EXPECT_EQ(screen.Text(), help);
      EXPECT_EQ(r.Stdout, "");
      EXPECT_TRUE(Exists(root + "/a"));
      EXPECT_FALSE(Exists(root + "/DELVO.LOG"));
      break;
    case Outcome::Banner:
      EXPECT_EQ(screen.Text(), "\nDELVO  Ver. 1.87\nEnv. Variable Not Set");
      EXPECT_EQ(help.rfind(screen.Text(), 0), 0u) << "the banner is the help screen's top";
      EXPECT_EQ(r.Stdout, "");
      EXPECT_TRUE(Exists(root + "/a"));
      EXPECT_FALSE(Exists(root + "/DELVO.LOG"));
      break;
    case Outcome::Search:
      EXPECT_EQ(screen.Text().find("Command Syntax:"), std::string::npos);
      EXPECT_EQ(r.Stdout, c.Stdout);
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(
    CommandLines, HelpWords,
    ::testing::Values(
        HelpWordCase{"slash_question", {"/?"}, Outcome::Help, ""},
        HelpWordCase{"dash_question", {"-?"}, Outcome::Help, ""},
        HelpWordCase{"double_dash_help", {"--help"}, Outcome::Help, ""},
        HelpWordCase{"help_word_before_switches", {"/?", "/dy", "/l"}, Outcome::Help, ""},
        HelpWordCase{"version", {"--version"}, Outcome::Banner, ""},
        HelpWordCase{"version_before_switches", {"--version", "/dy", "/l"}, Outcome::Banner, ""},
        // Only the first word is a help word; later it is an unknown switch.
        HelpWordCase{"help_word_after_specification",
                     {"?.*", "--help"},
                     Outcome::Search,
                     OneCharacterNames},
        HelpWordCase{"question_mark_mask_searches",
                     {"?.*"},
                     Outcome::Search,
                     OneCharacterNames},
        // A first word in switch form is still the file specification.
        HelpWordCase{"slash_a_is_specification_and_switch",
                     {"/a"},
                     Outcome::Search,
                     "Searching for /a.* on all hard drives\r\n"
                     "\r\n"
                     "\r\n"
                     "0 file(s) found occupying 0 byte(s)\r\n"},
        HelpWordCase{"dash_a_is_specification_and_switch",
                     {"-a"},
                     Outcome::Search,
                     "Searching for -a.* on all hard drives\r\n"
                     "\r\n"
                     "\r\n"
                     "0 file(s) found occupying 0 byte(s)\r\n"},
        HelpWordCase{"upper_case_help_is_specification",
                     {"--HELP"},
                     Outcome::Search,
                     "Searching for --help.* in all subdirectories\r\n"
                     "\r\n"
                     "\r\n"
                     "0 file(s) found occupying 0 byte(s)\r\n"}),
    [](const ::testing::TestParamInfo<HelpWordCase>& p) { return std::string(p.param.Label); });

// The built binary ends with 0 and shows the banner on standard error, without a terminal.
TEST(HelpWordsBinary, VersionWithoutTerminal) {
  const BinaryResult r = RunBinary({{"--version"}});
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_EQ(r.Stdout, "");
  EXPECT_NE(r.Stderr.find("DELVO  Ver. 1.87"), std::string::npos) << r.Stderr;
  EXPECT_EQ(r.Stderr.find("Command Syntax:"), std::string::npos) << r.Stderr;
}

}  // namespace
}  // namespace delvo::testing
