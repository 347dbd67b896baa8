// The help words (/?, -?, --help, --version) and the first words that keep their old meaning.
#include <gtest/gtest.h>

#include "linux/linux_platform.h"
#include "run/screens.h"
#include "support/fixture.h"

namespace delvo::testing {
namespace {

enum class Outcome { Help, PlainHelp, PlainVersion, Search };

struct HelpWordCase {
  const char* Label;
  std::vector<std::string> Args;
  Outcome Expected;
  const char* Stdout;  // the whole listing, for a search
};

void PrintTo(const HelpWordCase& c, std::ostream* os) { *os << c.Label; }

// The plain help as this build gives it, with the host's notes.
std::string HostPlainHelp() { return PlainHelp(MakeHostSetup("", "/").HelpNotes); }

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
    case Outcome::PlainHelp:
    case Outcome::PlainVersion:
      // Plain text on standard output, nothing on the console.
      EXPECT_EQ(screen.Text(), "");
      EXPECT_EQ(screen.CursorRow(), 1);
      EXPECT_EQ(r.Stdout, c.Expected == Outcome::PlainHelp ? HostPlainHelp() : PlainVersion());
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
        HelpWordCase{"help_word_before_switches", {"/?", "/dy", "/l"}, Outcome::Help, ""},
        HelpWordCase{"double_dash_help", {"--help"}, Outcome::PlainHelp, ""},
        HelpWordCase{"dash_h", {"-h"}, Outcome::PlainHelp, ""},
        HelpWordCase{"plain_help_before_switches", {"--help", "/dy", "/l"}, Outcome::PlainHelp, ""},
        HelpWordCase{"version", {"--version"}, Outcome::PlainVersion, ""},
        HelpWordCase{"version_before_switches", {"--version", "/dy", "/l"}, Outcome::PlainVersion, ""},
        // Only the first word is a help word; later it is an unknown switch.
        HelpWordCase{"help_word_after_specification",
                     {"?.*", "--help"},
                     Outcome::Search,
                     OneCharacterNames},
        HelpWordCase{"dash_h_after_specification", {"?.*", "-h"}, Outcome::Search, OneCharacterNames},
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

// The built binary: the help and the version as plain text on standard
// output (to a pipe or a file), nothing on standard error, exit code 0.
TEST(HelpWordsBinary, PlainTextOnStandardOutput) {
  const BinaryResult version = RunBinary({{"--version"}});
  EXPECT_EQ(version.ExitCode, 0);
  EXPECT_EQ(version.Stdout, "DELVO  Ver. 1.87\n");
  EXPECT_EQ(version.Stderr, "");

  const BinaryResult help = RunBinary({{"--help"}});
  EXPECT_EQ(help.ExitCode, 0);
  EXPECT_EQ(help.Stderr, "");
  EXPECT_EQ(help.Stdout, HostPlainHelp());
  EXPECT_NE(help.Stdout.find("\n/DY  or  -DY   :   Delete files without prompting\n"), std::string::npos);
  EXPECT_NE(help.Stdout.find("C:=/"), std::string::npos);
  EXPECT_NE(help.Stdout.find("'.\\*.bak'"), std::string::npos);
  EXPECT_NE(help.Stdout.find("man delvo"), std::string::npos);
  EXPECT_EQ(help.Stdout.find('\r'), std::string::npos) << "lines end with LF alone";
  size_t start = 0;
  while (start < help.Stdout.size()) {
    const size_t end = help.Stdout.find('\n', start);
    EXPECT_LT(end - start, 80u) << help.Stdout.substr(start, end - start);
    start = end + 1;
  }

  const std::string file = NewScratchDir() + "/h.txt";
  const BinaryResult toFile = RunBinary({{"-h"}, {}, "", "", file});
  EXPECT_EQ(toFile.ExitCode, 0);
  EXPECT_EQ(ReadFile(file), HostPlainHelp());
}

// The help screen stays on the console: without a terminal, standard error.
TEST(HelpWordsBinary, HelpScreenOnTheConsole) {
  const BinaryResult r = RunBinary({{"/?"}});
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_EQ(r.Stdout, "");
  EXPECT_NE(r.Stderr.find("DELVO  Ver. 1.87\n"), std::string::npos) << r.Stderr;
  EXPECT_NE(r.Stderr.find("Command Syntax:\n"), std::string::npos) << r.Stderr;
}

}  // namespace
}  // namespace delvo::testing
