// Page length from the cursor row, the page pause and its keys, and the Esc abort of a whole run.
#include "listing/paging.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dos/run_end.h"
#include "support/fixture.h"
#include "support/test_names.h"

namespace delvo::testing {
namespace {

using namespace std::string_literals;
using Screen = TestConsole;

// A run state on the in-memory screen, with the listing kept in a string.
class PagingState {
 public:
  explicit PagingState(Screen& screen)
      : files_(FileServicesSetup{}),
        platform_{files_, screen, screen, args_, nullptr},
        st_(platform_) {
    st_.Out = std::make_unique<StringTextOut>(listing_);
    st_.Opt.PageBreak = true;
    st_.Break = 1;
    st_.MaxBreak = 50;
    st_.CursorSize = 0x0607;
    screen.SetCursorShape(0x2807);
  }
  RunState& St() { return st_; }
  const std::string& Listing() const { return listing_; }

 private:
  std::vector<std::string> args_;
  FileServices files_;
  Platform platform_;
  RunState st_;
  std::string listing_;
};

struct RowCase {
  int Row;
  int16_t Before;
  int16_t After;
};

void PrintTo(const RowCase& c, std::ostream* os) { *os << "row " << c.Row << ", MaxBreak " << c.Before; }

class TestScreenRows : public ::testing::TestWithParam<RowCase> {};

TEST_P(TestScreenRows, RevisesMaxBreakFromTheCursorRow) {
  Screen screen(60, 80);
  PagingState state(screen);
  screen.MoveTo(GetParam().Row, 1);
  state.St().MaxBreak = GetParam().Before;
  TestScreen(state.St());
  EXPECT_EQ(state.St().MaxBreak, GetParam().After);
}

INSTANTIATE_TEST_SUITE_P(Rows, TestScreenRows,
                         ::testing::Values(RowCase{1, 50, 24}, RowCase{12, 42, 24}, RowCase{24, 50, 24},
                                           RowCase{25, 24, 24}, RowCase{25, 42, 42}, RowCase{25, 50, 50},
                                           RowCase{26, 24, 42}, RowCase{42, 50, 42}, RowCase{43, 24, 24},
                                           RowCase{43, 42, 42}, RowCase{44, 24, 49}, RowCase{49, 42, 49},
                                           RowCase{50, 24, 24}, RowCase{50, 49, 49}, RowCase{57, 42, 42}),
                         RowName());

// Writes listing lines on the screen itself, as when standard output is the
// terminal, and answers after which lines a pause took a key.
std::vector<int> PausesOver(Screen& screen, PagingState& state, int lines) {
  std::vector<int> pauses;
  for (int line = 1; line <= lines; ++line) {
    screen.Write("line\r\n");
    ++state.St().Break;
    const size_t before = screen.KeysLeft();
    PauseScreen(state.St());
    if (screen.KeysLeft() != before) pauses.push_back(line);
  }
  return pauses;
}

struct PageCase {
  int ScreenRows;
  std::vector<int> Pauses;
};

void PrintTo(const PageCase& c, std::ostream* os) { *os << c.ScreenRows << " rows"; }

class PageLength : public ::testing::TestWithParam<PageCase> {};

// The first page starts at the top; later pages run from the prompt on the
// bottom row: 23, 41 or 48 lines and the prompt.
TEST_P(PageLength, PromptAfterEveryMaxBreakMinusOneLines) {
  Screen screen(GetParam().ScreenRows, 80);
  PagingState state(screen);
  screen.PushKeys(std::string(10, ' '));
  EXPECT_EQ(PausesOver(screen, state, 130), GetParam().Pauses);
  EXPECT_EQ(screen.Row(screen.CursorRow() - 1), "line");
}

INSTANTIATE_TEST_SUITE_P(Screens, PageLength,
                         ::testing::Values(PageCase{25, {23, 46, 69, 92, 115}}, PageCase{43, {23, 64, 105}},
                                           PageCase{50, {23, 71, 119}}),
                         RowName());

TEST(PauseScreen, PromptStaysAndAnyKeyGoesOn) {
  Screen screen;
  PagingState state(screen);
  screen.PushKeys("x");
  EXPECT_EQ(PausesOver(screen, state, 24), std::vector<int>{23});
  // Line 24 scrolled the screen by one row: the prompt is still there.
  EXPECT_EQ(screen.Row(22), "line");
  EXPECT_EQ(screen.Row(23), "Pause / Esc quits");
  EXPECT_EQ(screen.Row(24), "line");
  EXPECT_EQ(state.St().Break, 2);
}

TEST(PauseScreen, ExtendedKeyConsumesBothCharacters) {
  Screen screen;
  PagingState state(screen);
  screen.PushKeys("\0\x48"s);  // Up
  state.St().Break = 24;
  PauseScreen(state.St());
  EXPECT_EQ(screen.KeysLeft(), 0u);
  EXPECT_EQ(state.St().Ch, 72);
  EXPECT_EQ(state.St().Break, 1);
}

struct AbortKeyCase {
  const char* Title;
  std::string Keys;
};

void PrintTo(const AbortKeyCase& c, std::ostream* os) { *os << c.Title; }

class PauseAborts : public ::testing::TestWithParam<AbortKeyCase> {};

TEST_P(PauseAborts, EndsTheRunWithTheNotice) {
  Screen screen;
  PagingState state(screen);
  screen.PushKeys(GetParam().Keys);
  state.St().Break = 24;
  try {
    PauseScreen(state.St());
    ADD_FAILURE() << "the pause returned";
  } catch (const RunEnd& end) {
    EXPECT_EQ(end.ExitCode, 0);
  }
  EXPECT_EQ(screen.Row(1), "Pause / Esc quits");
  EXPECT_EQ(screen.Row(2), "--- Search Aborted ---");
  EXPECT_FALSE(screen.CursorHidden());
  EXPECT_EQ(state.Listing(), "") << "the notice goes to the log only";
}

INSTANTIATE_TEST_SUITE_P(Keys, PauseAborts,
                         ::testing::Values(AbortKeyCase{"Esc", "\x1b"}, AbortKeyCase{"ScanCode27", "\0\x1b"s},
                                           AbortKeyCase{"NoKeyCanCome", ""}),
                         [](const ::testing::TestParamInfo<AbortKeyCase>& row) { return std::string(row.param.Title); });

TEST(CheckKeyPress, TakesOneKeyPerPollAndStopsAtEsc) {
  Screen screen;
  PagingState state(screen);
  char Ch = 0;
  CheckKeyPress(state.St(), Ch);  // nothing waiting
  EXPECT_EQ(Ch, 0);
  screen.PushKeys("a\x1b");
  CheckKeyPress(state.St(), Ch);
  EXPECT_EQ(Ch, 'a');
  EXPECT_EQ(screen.KeysLeft(), 1u);
  EXPECT_THROW(CheckKeyPress(state.St(), Ch), RunEnd);
  EXPECT_EQ(screen.ReadsPastEnd(), 0) << "a poll never waits for a key";
}

TEST(CheckKeyPress, AnEscAlreadyHeldEndsTheRun) {
  Screen screen;
  PagingState state(screen);
  char Ch = Esc;
  EXPECT_THROW(CheckKeyPress(state.St(), Ch), RunEnd);
  EXPECT_EQ(screen.Row(1), "--- Search Aborted ---");
}

// Whole runs: the Esc poll of the walk and the abort sequence.
class AbortRun : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<TreeEntry> files;
    for (int i = 0; i < 30; ++i) files.push_back({"f" + std::to_string(100 + i) + ".txt"});
    root_ = MakeTree(files);
  }
  static int ListingLines(const std::string& out) {
    int n = 0;
    for (size_t at = out.find(".txt   "); at != std::string::npos; at = out.find(".txt   ", at + 1)) ++n;
    return n;
  }
  std::string root_;
};

TEST_F(AbortRun, EscTypedAheadEndsAtTheFirstMatch) {
  Screen screen;
  const RunResult r = RunInProcess({{"*.txt"}, DriveFor('C', root_), "", {}, "\x1b"}, screen);
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_EQ(r.Stdout, "Searching for *.txt in all subdirectories\r\n\r\n");
  EXPECT_NE(screen.Text().find("--- Search Aborted ---"), std::string::npos);
  EXPECT_FALSE(screen.CursorHidden());
}

TEST_F(AbortRun, KeyBeforeEscIsTakenByTheFirstPoll) {
  Screen screen;
  const RunResult r = RunInProcess({{"*.txt"}, DriveFor('C', root_), "", {}, "q\x1b"}, screen);
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_EQ(ListingLines(r.Stdout), 1);
  EXPECT_EQ(r.Stdout.find("file(s) found"), std::string::npos);
}

TEST_F(AbortRun, LogEndsWithTheNoticeAndNoTotals) {
  Screen screen;
  const RunResult r = RunInProcess({{"*.txt", "/l"}, DriveFor('C', root_), root_, {}, "ab\x1b"}, screen);
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_EQ(r.Stdout, "");
  const std::string log = ReadFile(root_ + "/DELVO.LOG");
  EXPECT_EQ(ListingLines(log), 2);
  const std::string notice = "\r\n--- Search Aborted ---\r\n";
  ASSERT_GE(log.size(), notice.size());
  EXPECT_EQ(log.substr(log.size() - notice.size()), notice);
  EXPECT_EQ(log.find("file(s) found"), std::string::npos);
  EXPECT_NE(screen.Text().find("--- Search Aborted ---"), std::string::npos);
}

TEST_F(AbortRun, PageEscOnTheTestScreen) {
  Screen screen;
  const RunResult r = RunInProcess({{"*.txt", "/b"}, DriveFor('C', root_), "", {}, std::string(23, 0) + "\x1b"}, screen);
  // 23 polls take the zeros, the Esc waits for the pause after line 23.
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_EQ(ListingLines(r.Stdout), 23);
  const std::string text = screen.Text();
  EXPECT_NE(text.find("Pause / Esc quits\n--- Search Aborted ---"), std::string::npos) << text;
}

// Without a terminal the keys come from standard input, byte by byte.
TEST_F(AbortRun, WithoutTerminalThePauseEndsAtTheEndOfInput) {
  const BinaryResult r = RunBinary({{"*.txt", "/b"}, {{"DELVO_DRIVES", DriveFor('C', root_)}}, root_, ""});
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_EQ(ListingLines(r.Stdout), 23);
  EXPECT_EQ(r.Stdout.find("file(s) found"), std::string::npos);
  EXPECT_NE(r.Stderr.find("Pause / Esc quits" + ErrLineEnd + "--- Search Aborted ---" + ErrLineEnd), std::string::npos) << r.Stderr;
}

TEST_F(AbortRun, WithoutTerminalKeysFromStandardInput) {
  // Answers are lines: the polls leave the letters alone, the pause takes
  // the line as its answer, then the input ends: the remaining polls see no
  // key and the run completes.
  const BinaryResult r =
      RunBinary({{"*.txt", "/b"}, {{"DELVO_DRIVES", DriveFor('C', root_)}}, root_, std::string(23, 'k') + " "});
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_EQ(ListingLines(r.Stdout), 30);
  EXPECT_NE(r.Stdout.find("30 file(s) found occupying 30 byte(s)"), std::string::npos);

  // Only an Esc is taken by a poll: the first one ends the run.
  const BinaryResult esc = RunBinary({{"*.txt"}, {{"DELVO_DRIVES", DriveFor('C', root_)}}, root_, "\x1b\n"});
  EXPECT_EQ(esc.ExitCode, 0);
  EXPECT_EQ(ListingLines(esc.Stdout), 0);
  EXPECT_NE(esc.Stderr.find("--- Search Aborted ---"), std::string::npos);
}

}  // namespace
}  // namespace delvo::testing
