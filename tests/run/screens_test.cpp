// Banner and help as the screen shows them: rows and colours.
#include "run/screens.h"

#include <gtest/gtest.h>

#include "support/fixture.h"

namespace delvo::testing {
namespace {

TEST(HelpScreen, FillsTwentyRowsInItsColoursAndEndsTheRun) {
  const std::string root = MakeTree({{"a.txt"}});
  TestConsole screen;
  screen.MoveTo(9, 30);  // the screen is cleared first
  const RunResult r = RunInProcess({{}, DriveFor('C', root)}, screen);
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_EQ(r.Stdout, "");
  EXPECT_EQ(r.Report, "");
  EXPECT_EQ(screen.Text(),
            "\n"
            "DELVO  Ver. 1.87\n"
            "Env. Variable Not Set\n"
            "\n"
            "Command Syntax:\n"
            "DELVO [Disk:][\\Directory]<filename or wildcard> /Options or -Options\n"
            "\n"
            "Options:\n"
            "/A   or  -A    :   Search all fixed disk drives for a filespec\n"
            "/B   or  -B    :   Page break every 24 lines\n"
            "/C   or  -C    :   Display files and pathnames in upper case\n"
            "/D   or  -D    :   Prompt to delete files\n"
            "/DY  or  -DY   :   Delete files without prompting\n"
            "/F   or  -F    :   Full display - Include directories in search\n"
            "/I   or  -I    :   Ignore DELVO environment variable\n"
            "/K   or  -K    :   Scan for different compressed file formats\n"
            "/L   or  -L    :   Send listing to file named DELVO.LOG\n"
            "/P   or  -P    :   Search PATH environment variable\n"
            "/Z   or  -Z    :   Search for files with archive bit set");
  // Twenty rows: the last of them is the empty one, and the cursor stands below it.
  EXPECT_EQ(screen.CursorRow(), 21);
  EXPECT_EQ(screen.CursorCol(), 1);

  EXPECT_EQ(RowColor(screen, 2, 1, 7), Yellow);  // "DELVO" and its two blanks
  EXPECT_EQ(RowColor(screen, 2, 8, 16), White);  // "Ver. 1.87"
  EXPECT_EQ(RowColor(screen, 3, 1, 21), LightGray);
  EXPECT_EQ(RowColor(screen, 5, 1, 15), White);
  EXPECT_EQ(RowColor(screen, 6, 1, 69), LightGray);
  EXPECT_EQ(RowColor(screen, 8, 1, 8), White);
  for (int row = 9; row <= 19; ++row) EXPECT_EQ(RowColor(screen, row, 1, 60), LightGray) << "row " << row;

  EXPECT_FALSE(screen.CursorHidden());
  EXPECT_EQ(screen.CursorShape(), 0x0607);
  EXPECT_EQ(screen.CurrentColor(), LightGray);
  EXPECT_FALSE(Exists(root + "/DELVO.LOG"));
}

TEST(HelpScreen, VariableOfSwitchesIsShownAndNothingRuns) {
  const std::string root = MakeTree({{"a.txt"}});
  TestConsole screen;
  const RunResult r = RunInProcess({{}, DriveFor('C', root), "", {{"DELVO", "/l /b  x"}}}, screen);
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_EQ(screen.Row(3), "Env. Variable = /L /B  X");
  EXPECT_EQ(screen.Row(5), "Command Syntax:");
  EXPECT_EQ(r.Stdout, "");
  EXPECT_FALSE(Exists(root + "/DELVO.LOG"));  // /L in the variable creates no log before a search
}

TEST(MainScreen, ShowsTheWholeVariableEvenWhenIgnored) {
  const std::string root = MakeTree({{"a.txt"}});
  TestConsole screen;
  const RunResult r =
      RunInProcess({{"nothing.here", "/i"}, DriveFor('C', root), "", {{"DELVO", "/c /f w1 w2"}}}, screen);
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_EQ(screen.Row(2), "DELVO  Ver. 1.87");
  EXPECT_EQ(screen.Row(3), "Env. Variable = /C /F W1 W2");
  // /I kept the variable out: the search stays in lower case.
  EXPECT_EQ(r.Stdout, "Searching for nothing.here in all subdirectories\r\n\r\n\r\n0 file(s) found occupying 0 byte(s)\r\n");
  EXPECT_FALSE(screen.CursorHidden());
  EXPECT_EQ(screen.CurrentColor(), LightGray);
}

// The variable is the user's text, but may hold control characters too:
// the banner and the notice show them as "?".
TEST(MainScreen, ShowsControlCharactersOfTheVariableAsQuestionMarks) {
  const std::string root = MakeTree({{"a.txt"}});
  TestConsole screen;
  const RunResult r = RunInProcess({{"*.txt"}, DriveFor('C', root), "", {{"DELVO", "/z \x1b]0;t\a"}}}, screen);
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_EQ(screen.Row(3), "Env. Variable = /Z ?]0;T?");
  EXPECT_EQ(r.Notices, std::vector<std::string>{"ignored ?]0;T? in DELVO: the variable holds switches only"});
  EXPECT_EQ(screen.Bells(), 0);
}

// The plain help: the title line, the very lines of the help screen, then
// the notes of the host this build runs on, every line narrower than 80.
TEST(PlainHelp, TheScreensLinesThenTheHostsNotes) {
  const std::string root = MakeTree({{"a.txt"}});
  TestConsole screen;
  ASSERT_EQ(RunInProcess({{}, DriveFor('C', root)}, screen).ExitCode, 0);
  const std::string shown = screen.Text();
  const size_t syntax = shown.find("\nCommand Syntax:");
  ASSERT_NE(syntax, std::string::npos) << shown;
  const std::string lines = PlainVersion() + shown.substr(syntax) + "\n\n";
  EXPECT_EQ(PlainHelp("Notes:\nhere\n"), lines + "Notes:\nhere\n");

  TestConsole quiet;
  const RunResult r = RunInProcess({{"--help"}, DriveFor('C', root)}, quiet);
  EXPECT_EQ(r.ExitCode, 0);
  ASSERT_EQ(r.Stdout.substr(0, lines.size()), lines);
  const std::string notes = r.Stdout.substr(lines.size());
  EXPECT_NE(notes.find("DELVO_DRIVES"), std::string::npos) << notes;
  EXPECT_EQ(notes.back(), '\n');
  EXPECT_EQ(notes.find('\r'), std::string::npos);
  for (size_t start = 0, end; start < notes.size(); start = end + 1) {
    end = notes.find('\n', start);
    EXPECT_LT(end - start, 80u) << notes.substr(start, end - start);
  }
}

}  // namespace
}  // namespace delvo::testing
