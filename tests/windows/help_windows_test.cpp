// delvo.exe's plain help and version: the notes tell this system's drives,
// wildcards and manual, and a drive table with a mistake keeps neither help
// nor version from being shown, while a search over it still ends with 15.
#include <gtest/gtest.h>

#include "run/screens.h"
#include "support/fixture.h"
#include "windows/windows_platform.h"

namespace delvo::testing {
namespace {

TEST(WindowsHelp, TellsTheRealDrivesWildcardsAndTheManualHere) {
  const BinaryResult r = RunBinary({{"--help"}});
  EXPECT_EQ(r.ExitCode, 0) << r.Stderr;
  EXPECT_EQ(r.Stderr, "");
  EXPECT_EQ(r.Stdout, PlainHelp(MakeHostSetup("", "").HelpNotes));
  EXPECT_NE(r.Stdout.find("The drives are the system's own."), std::string::npos) << r.Stdout;
  EXPECT_NE(r.Stdout.find("delvo d:\\src\\*.c /f"), std::string::npos) << r.Stdout;
  EXPECT_NE(r.Stdout.find("delvo.txt"), std::string::npos) << r.Stdout;
  // Nothing of the Linux build's: its default table, shell quoting, man.
  for (const char* linux : {"C:=/", "'*.bak'", "man delvo"}) EXPECT_EQ(r.Stdout.find(linux), std::string::npos) << linux;
}

TEST(WindowsHelp, ABadDriveTableStillShowsHelpAndVersion) {
  const std::string root = MakeTree({{"x.bak"}});
  const std::map<std::string, std::string> env = {{"DELVO_DRIVES", "T:=" + root + ";nonsense"}};
  const struct {
    std::vector<std::string> Words;
    std::string StdoutStart;
  } cases[] = {{{"--help"}, "DELVO  Ver. 1.87\n\nCommand Syntax:\n"},
               {{"-h"}, "DELVO  Ver. 1.87\n\nCommand Syntax:\n"},
               {{"--version"}, "DELVO  Ver. 1.87\n"}};
  for (const auto& c : cases) {
    const BinaryResult r = RunBinary({c.Words, env, root});
    EXPECT_EQ(r.ExitCode, 0) << c.Words[0] << ": " << r.Stderr;
    EXPECT_EQ(r.Stdout.substr(0, c.StdoutStart.size()), c.StdoutStart) << c.Words[0];
    EXPECT_EQ(r.Stderr, "") << c.Words[0];
  }
  // The help screen, on standard error without a console.
  const BinaryResult screen = RunBinary({{"/?"}, env, root});
  EXPECT_EQ(screen.ExitCode, 0) << screen.Stderr;
  EXPECT_NE(screen.Stderr.find("Command Syntax:"), std::string::npos) << screen.Stderr;

  const BinaryResult search = RunBinary({{"t:\\*.bak", "/dy"}, env, root});
  EXPECT_EQ(search.ExitCode, 15);
  EXPECT_EQ(search.Stdout, "");
  EXPECT_EQ(search.Stderr, "DELVO: DELVO_DRIVES entry \"nonsense\": not of the form X:=TARGET (error 15)\r\n");
  EXPECT_TRUE(Exists(root + "\\x.bak"));
}

}  // namespace
}  // namespace delvo::testing
