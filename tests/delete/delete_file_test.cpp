// The delete question, the erase and its failures, the echo line and the log of a deleting run.
#include "delete/delete_file.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/mount.h>

#include "dos/dos_error.h"
#include "dos/find.h"
#include "linux/host_drive_linux.h"
#include "linux/linux_platform.h"
#include "dos/run_end.h"
#include "run/run.h"
#include "support/fixture.h"
#include "support/hooked_drive.h"
#include "support/shell.h"
#include "utils/utils.h"

namespace delvo::testing {
namespace {

using namespace std::string_literals;

// Exercises deletion at three levels: DeleteFile on single entries through QuestionRig, whole runs
// in this process on a test console, and the built program on real file systems. The deleting
// tests build a small tree, supply keys or an empty input where a question needs them, and compare
// screen, listing or log, exit code and what is left on disk. The order of the keys matters: in a
// whole run an entry's keyboard poll takes a waiting key before its question does, hence the "."
// fillers. Modes are read with lstat, so a link shows its own mode, and a missing file reads as 0.
mode_t ModeOf(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Colour runs of a screen row over its text: "15x7 7x10" is seven cells in
// white, then ten in light grey.
std::string ColourRuns(const TestConsole& screen, int row) {
  // The row's text sets how far the colours are read, so the counts of the runs add up to the
  // length of that text.
  const size_t length = screen.Row(row).size();
  std::string runs;
  int colour = -1;
  int count = 0;
  // Writes the run gathered so far. A count of 0 means no run has begun, which keeps the first
  // colour change, and a row without text, from adding anything.
  const auto flush = [&] {
    if (count == 0) return;
    if (!runs.empty()) runs += ' ';
    runs += std::to_string(colour) + "x" + std::to_string(count);
  };
  // Screen columns count from 1, as the rows do.
  for (size_t c = 1; c <= length; ++c) {
    const int here = screen.ColorAt(row, static_cast<int>(c));
    if (here == colour) {
      ++count;
      continue;
    }
    flush();
    colour = here;
    count = 1;
  }
  // Only a change of colour ends a run inside the loop, so the last one is still open here.
  flush();
  return runs;
}

// One file in a drive X: and a run state around it, as a deleting walk has
// it when the file's listing line has just been written.
class QuestionRig {
 public:
  // The order of these steps matters: the platform refers to *files_, and the run state is built
  // on the platform. The directory comes last, since it is opened through the finished file
  // services.
  explicit QuestionRig(const std::vector<TreeEntry>& tree) : root_(MakeTree(tree)) {
    files_ = std::make_unique<FileServices>(MakeHostSetup(DriveFor('X', root_), root_));
    platform_.reset(new Platform{*files_, screen_, screen_, args_, {}});
    st_ = std::make_unique<RunState>(*platform_);
    // The listing goes into out_, where a test can read what DeleteFile sent to it.
    st_->Out = std::make_unique<StringTextOut>(out_);
    // Starts with the cursor off, so that the later check for a visible cursor after an ended run
    // has something to find.
    CursorOff(screen_, st_->CursorSize);
    dir_ = files_->OpenDirectory("x:\\");
  }

  RunState& State() { return *st_; }
  TestConsole& Screen() { return screen_; }
  const std::string& Out() const { return out_; }
  std::string PathOf(const std::string& name) const { return root_ + "/" + name; }

  // Offers the stored entry `name` to DeleteFile. Answers the exit code when
  // the run ended there, -1 when DeleteFile returned.
  int Offer(const std::string& name) {
    // Fills S and T from the stored entry just as DeleteFile needs them: the search record first,
    // then its packed time unpacked. A name that is not in the tree throws, so a slip in a test
    // does not pass for a kept file.
    SearchRec S;
    if (FindFirst(dir_.get(), name, AnyFile, S) != 0) throw std::runtime_error("no entry " + name);
    DateTime T;
    UnpackTime(S.Time, T);
    char Respond = 0;
    try {
      DeleteFile(*st_, S, T, "x:\\", Respond);
    } catch (const RunEnd& end) {
      return end.ExitCode;
    }
    // Esc ends the run with exit code 0, so a plain return needs a value of its own.
    return -1;
  }

 private:
  std::string root_;
  std::unique_ptr<FileServices> files_;
  TestConsole screen_;
  std::vector<std::string> args_;
  std::unique_ptr<Platform> platform_;
  std::unique_ptr<RunState> st_;
  std::string out_;
  std::unique_ptr<DirectoryHandle> dir_;
};

// One row of the table below. Rows and Colours run in parallel and must have the same length,
// since the test reads both with one index. The last three fields have defaults, so a row names
// them only when it differs.
struct Situation {
  const char* Label;
  // True sets the option that asks for each file, false the one that asks only for read-only
  // files; the test never sets both.
  bool Prompt;
  bool ReadOnlyFile;
  std::string Keys;
  std::vector<std::string> Rows;     // screen rows from the top
  std::vector<std::string> Colours;  // colour runs of those rows
  int CursorRow;                     // where the cursor is left, in column 1
  bool Erased;
  bool Ended;
  // Keys given but never read. A value above 0 shows that a question was skipped or that a key was
  // only partly used.
  size_t KeysLeft = 0;
  std::string Name = "a.bak";
  int64_t Size = 734;
};

// Lets GoogleTest print the label of a failed case instead of the raw bytes of the struct.
std::ostream& operator<<(std::ostream& os, const Situation& s) { return os << s.Label; }

// The colour runs in the table follow from the lengths of these texts. The question has 17
// characters, 7 white and 10 grey. With a blank and the 18 of the confirmation the grey part
// becomes 10 + 1 + 18 = 29.
const std::string Ask = "DELETE (Y/N/Esc)?";
// 31 characters: 10 in colour 14, then 21 in grey, or 21 + 1 + 18 = 40 when the confirmation
// follows on the same row.
const std::string AskReadOnly = "READ ONLY File...O.K? (Y/N/Esc)";
const std::string Deleted = "----> File Deleted";
const std::string Aborted = "--- Search Aborted ---";

class DeleteQuestion : public ::testing::TestWithParam<Situation> {};

// Offers one file with the keys of the case and checks every effect together: screen, colours,
// cursor, keys left, disk, counters and listing.
TEST_P(DeleteQuestion, ShowsAsksErasesAndCounts) {
  const Situation& s = GetParam();
  QuestionRig rig({{s.Name, s.Size, 0, s.ReadOnlyFile}});
  rig.State().Opt.DeletePrompt = s.Prompt;
  rig.State().Opt.DeleteNoPrompt = !s.Prompt;
  rig.Screen().PushKeys(s.Keys);
  // Taken before the offer, because a file that is kept must come out with exactly this mode.
  const mode_t before = ModeOf(rig.PathOf(s.Name));

  const int ended = rig.Offer(s.Name);

  // An aborted run is no failure, so its exit code is 0; -1 says that DeleteFile returned and the
  // walk could go on.
  EXPECT_EQ(ended, s.Ended ? 0 : -1);
  for (size_t r = 0; r < s.Rows.size(); ++r) {
    const int row = static_cast<int>(r + 1);
    EXPECT_EQ(rig.Screen().Row(row), s.Rows[r]) << "row " << row;
    EXPECT_EQ(ColourRuns(rig.Screen(), row), s.Colours[r]) << "row " << row;
  }
  // The row below the expected ones must be empty, which catches a message too many.
  EXPECT_EQ(rig.Screen().Row(static_cast<int>(s.Rows.size()) + 1), "");
  // Whatever the answer, the cursor ends in column 1 below the last text and the colour is back to
  // grey, so the next listing line starts clean.
  EXPECT_EQ(rig.Screen().CursorRow(), s.CursorRow);
  EXPECT_EQ(rig.Screen().CursorCol(), 1);
  EXPECT_EQ(rig.Screen().CurrentColor(), LightGray);
  EXPECT_EQ(rig.Screen().KeysLeft(), s.KeysLeft);
  EXPECT_EQ(Exists(rig.PathOf(s.Name)), !s.Erased);
  if (!s.Erased) {
    EXPECT_EQ(ModeOf(rig.PathOf(s.Name)), before) << "a kept file keeps its attributes";
  }
  // The counters move only with an erase that happened; a refused or aborted file adds neither to
  // the count nor to the bytes.
  EXPECT_EQ(rig.State().Total, s.Erased ? 1 : 0);
  EXPECT_EQ(rig.State().DelBytes, s.Erased ? s.Size : 0);
  if (s.Ended) {
    EXPECT_FALSE(rig.Screen().CursorHidden());
  }
  // Without the log nothing of the question reaches the listing sink.
  EXPECT_EQ(rig.Out(), "");
}

// Reading a row: prompt_readonly_y_n answers "y" to the first question, which brings up the
// read-only one on row 2; "n" there keeps the file and leaves the cursor on row 3. Without the
// prompt the read-only question still comes on row 2, with row 1 left empty. The function key is
// written as a std::string literal because it begins with a NUL, where a plain C string would end
// at once.
INSTANTIATE_TEST_SUITE_P(
    Situations, DeleteQuestion,
    ::testing::Values(
        Situation{"prompt_y", true, false, "y", {Ask + " " + Deleted}, {"15x7 7x29"}, 2, true, false},
        Situation{"prompt_Y", true, false, "Y", {Ask + " " + Deleted}, {"15x7 7x29"}, 2, true, false},
        Situation{"prompt_n", true, false, "n", {Ask}, {"15x7 7x10"}, 2, false, false},
        Situation{"prompt_N", true, false, "N", {Ask}, {"15x7 7x10"}, 2, false, false},
        Situation{"prompt_enter", true, false, "\r", {Ask}, {"15x7 7x10"}, 2, false, false},
        Situation{"prompt_space", true, false, " ", {Ask}, {"15x7 7x10"}, 2, false, false},
        Situation{"prompt_digit", true, false, "1", {Ask}, {"15x7 7x10"}, 2, false, false},
        // A function key answers with its first code; the scan code stays waiting.
        Situation{"prompt_function_key", true, false, "\0;"s, {Ask}, {"15x7 7x10"}, 2, false, false, 1},
        Situation{"prompt_readonly_y_y", true, true, "yy", {Ask, AskReadOnly + " " + Deleted},
                  {"15x7 7x10", "14x10 7x40"}, 3, true, false},
        Situation{"prompt_readonly_y_Y", true, true, "yY", {Ask, AskReadOnly + " " + Deleted},
                  {"15x7 7x10", "14x10 7x40"}, 3, true, false},
        Situation{"prompt_readonly_y_n", true, true, "yn", {Ask, AskReadOnly}, {"15x7 7x10", "14x10 7x21"}, 3,
                  false, false},
        Situation{"prompt_readonly_y_enter", true, true, "y\r", {Ask, AskReadOnly}, {"15x7 7x10", "14x10 7x21"}, 3,
                  false, false},
        // Answered no at the first question: the second is never asked.
        Situation{"prompt_readonly_n", true, true, "ny", {Ask}, {"15x7 7x10"}, 2, false, false, 1},
        // No-prompt mode reads no key at all.
        Situation{"noprompt", false, false, "x", {Deleted}, {"7x18"}, 2, true, false, 1},
        Situation{"noprompt_readonly_y", false, true, "y", {"", AskReadOnly + " " + Deleted}, {"", "14x10 7x40"}, 3,
                  true, false},
        Situation{"noprompt_readonly_n", false, true, "n", {"", AskReadOnly}, {"", "14x10 7x21"}, 3, false, false},
        Situation{"esc_at_question", true, false, "\x1b", {Ask, Aborted}, {"15x7 7x10", "7x22"}, 3, false, true},
        Situation{"esc_at_readonly_question", true, true, "y\x1b", {Ask, AskReadOnly, Aborted},
                  {"15x7 7x10", "14x10 7x21", "7x22"}, 4, false, true},
        Situation{"noprompt_esc_at_readonly_question", false, true, "\x1b", {"", AskReadOnly, Aborted},
                  {"", "14x10 7x21", "7x22"}, 4, false, true},
        // No key can come: the question is answered as Esc would be.
        Situation{"no_key_left", true, false, "", {Ask, Aborted}, {"15x7 7x10", "7x22"}, 3, false, true},
        Situation{"noprompt_readonly_no_key_left", false, true, "", {"", AskReadOnly, Aborted},
                  {"", "14x10 7x21", "7x22"}, 4, false, true},
        // A hidden file goes after one yes, like any other.
        Situation{"hidden_file_y", true, false, "y", {Ask + " " + Deleted}, {"15x7 7x29"}, 2, true, false, 0,
                  ".secret.bak"},
        Situation{"empty_file_counts_no_bytes", true, false, "y", {Ask + " " + Deleted}, {"15x7 7x29"}, 2, true,
                  false, 0, "empty.bak", 0}),
    [](const ::testing::TestParamInfo<Situation>& p) { return std::string(p.param.Label); });

TEST(DeleteFile, ReadOnlyFileIsErasedAfterBothYes) {
  // The erase takes the read-only file as it is: nothing is left.
  QuestionRig rig({{"ro.bak", 10, 0, true}, {"other.bak"}});
  // The second file is never offered; it is there to show that the erase reaches only the entry it
  // was given.
  rig.State().Opt.DeletePrompt = true;
  rig.Screen().PushKeys("yy");
  EXPECT_EQ(rig.Offer("ro.bak"), -1);
  EXPECT_FALSE(Exists(rig.PathOf("ro.bak")));
  EXPECT_TRUE(Exists(rig.PathOf("other.bak")));
  EXPECT_EQ(rig.State().Total, 1);
  EXPECT_EQ(rig.State().DelBytes, 10);
}

TEST(DeleteFile, TotalsAddUpOverCalls) {
  QuestionRig rig({{"a.bak", 100}, {"b.bak", 20}, {"c.bak", 3}});
  rig.State().Opt.DeletePrompt = true;
  // One key for each file: yes to 100 bytes, no to 20, yes to 3. That makes two files and 103
  // bytes, with b.bak still there.
  rig.Screen().PushKeys("ynY");
  for (const char* name : {"a.bak", "b.bak", "c.bak"}) EXPECT_EQ(rig.Offer(name), -1);
  EXPECT_EQ(rig.State().Total, 2);
  EXPECT_EQ(rig.State().DelBytes, 103);
  EXPECT_TRUE(Exists(rig.PathOf("b.bak")));
}

// With the log on, the outcome of a question goes to two places. The log gets the confirmation and
// the abort notice but not the question, while the screen gets an echo line for each file above
// its question.
TEST(DeleteFile, LogGetsConfirmationAndAbortNotice) {
  QuestionRig rig({{"a.bak", 5}, {"b.bak", 7}});
  rig.State().Opt.DeletePrompt = true;
  rig.State().Opt.WriteToLog = true;
  rig.Screen().PushKeys("y\x1b");
  EXPECT_EQ(rig.Offer("a.bak"), -1);
  EXPECT_EQ(rig.Offer("b.bak"), 0);
  // The confirmation has a blank before its line end in the log. The question that was answered
  // with Esc leaves only the notice.
  EXPECT_EQ(rig.Out(), "----> File Deleted \r\n--- Search Aborted ---\r\n");
  // With the log on, the user sees the file's details through this echo line, since the listing
  // itself goes to the log.
  EXPECT_EQ(rig.Screen().Row(1), "       a.bak        5    7/03/1993  9:05   x:\\");
  EXPECT_EQ(rig.Screen().Row(2), Ask + " " + Deleted);
  EXPECT_EQ(rig.Screen().Row(3), "       b.bak        7    7/03/1993  9:05   x:\\");
  EXPECT_EQ(rig.Screen().Row(4), Ask);
  EXPECT_EQ(rig.Screen().Row(5), Aborted);
}

// One input of EchoLine and the exact bytes it must give, line end included.
struct EchoCase {
  const char* Label;
  std::string Name;
  int64_t Size;
  DateTime T;
  std::string PathName;
  // True shows the name in upper case, false in lower case, whatever the stored case is.
  bool Upper;
  std::string Line;
};

std::ostream& operator<<(std::ostream& os, const EchoCase& c) { return os << c.Label; }

class EchoLineFormat : public ::testing::TestWithParam<EchoCase> {};

// Compares whole lines, because the columns are the point: name right-aligned in 12, a blank, size
// in 8, three blanks, day in 2, then the year, hour in 2, three blanks and the directory.
TEST_P(EchoLineFormat, ByteForByte) {
  const EchoCase& c = GetParam();
  SearchRec S;
  S.Name = c.Name;
  S.Size = c.Size;
  S.Attr = Archive | ReadOnly;  // never shown in the echo line
  EXPECT_EQ(EchoLine(S, c.T, c.PathName, c.Upper), c.Line);
}

// In the first case "readme.txt" has 10 characters and gets two blanks in front, and 734 gets five
// within its eight columns. Day and hour are padded with a blank, month and minute with a zero:
// 7/03 and 9:05. A field that is too wide is never cut, so nothing of a long name is lost. In the
// UTF-8 case the name has 8 characters in 9 bytes and still gets four blanks.
INSTANTIATE_TEST_SUITE_P(
    Lines, EchoLineFormat,
    ::testing::Values(
        //                                                         ....:....1....:....2....:....3....:....4....:
        EchoCase{"day_first", "readme.txt", 734, {1993, 3, 7, 9, 5, 0}, "c:\\docs\\", false,
                 "  readme.txt      734    7/03/1993  9:05   c:\\docs\\\r\n"},
        EchoCase{"stored_upper_shown_lower", "README.TXT", 734, {1993, 3, 7, 9, 5, 0}, "c:\\docs\\", false,
                 "  readme.txt      734    7/03/1993  9:05   c:\\docs\\\r\n"},
        EchoCase{"two_digit_fields_upper", "longname.txt", 0, {1993, 11, 28, 14, 30, 58}, "C:\\UTILS\\", true,
                 "LONGNAME.TXT        0   28/11/1993 14:30   C:\\UTILS\\\r\n"},
        EchoCase{"midnight_zero_date", "z", 1, {1980, 0, 0, 0, 0, 0}, "c:\\", false,
                 "           z        1    0/00/1980  0:00   c:\\\r\n"},
        // Nine digits overflow the eight columns and push the rest right.
        EchoCase{"wide_size_pushes", "big.dat", 100000000, {2001, 12, 25, 23, 59, 0}, "c:\\", false,
                 "     big.dat 100000000   25/12/2001 23:59   c:\\\r\n"},
        EchoCase{"long_name_pushes", "a-long-host-name.txt", 12, {2001, 1, 2, 3, 4, 0}, "c:\\", false,
                 "a-long-host-name.txt       12    2/01/2001  3:04   c:\\\r\n"},
        // Widths count characters, not bytes.
        EchoCase{"utf8_name", "caf\xc3\xa9.txt", 5, {2001, 1, 2, 3, 4, 0}, "c:\\", false,
                 "    caf\xc3\xa9.txt        5    2/01/2001  3:04   c:\\\r\n"},
        // A name or directory cannot hide the file the question is about.
        EchoCase{"controls_shown", "secret.doc\r junk", 5, {2001, 1, 2, 3, 4, 0}, "c:\\d\x1b[32m\\", false,
                 "secret.doc? junk        5    2/01/2001  3:04   c:\\d?[32m\\\r\n"}),
    [](const ::testing::TestParamInfo<EchoCase>& p) { return std::string(p.param.Label); });

// Follows one file that is erased and one that is kept through a whole run with the log, checking
// that log and screen each get their own form of the line. The log gives dates month first, the
// echo day first: 12/25/2001 against 25/12/2001.
TEST(DeleteRunWithLog, ConsoleEchoesDayFirstAndLogHoldsListingAndConfirmations) {
  const std::string root = MakeTree({{"docs/readme.txt", 734},
                                     {"keep.txt", 5, UtcTime(2001, 12, 25, 0, 0)}});
  TestConsole screen;
  // Each mask-pass entry's keyboard poll takes one typed-ahead key first.
  const RunResult r = RunInProcess({{"x:\\*.txt", "/d", "/l"}, DriveFor('X', root), root, {}, ".y.n"}, screen);
  EXPECT_EQ(r.ExitCode, 0);
  // The log takes the place of standard output, so nothing may appear here.
  EXPECT_EQ(r.Stdout, "");
  // The kept file is in the log too, but without a confirmation after it, and the totals count
  // only the erased one.
  EXPECT_EQ(ReadFile(root + "/DELVO.LOG"),
            "Searching for *.txt in x:\\\r\n"
            "\r\n"
            "  readme.txt       734    a 03/07/1993     9:05  x:\\docs\\\r\n"
            "----> File Deleted \r\n"
            "    keep.txt         5    a 12/25/2001     0:00  x:\\\r\n"
            "\r\n"
            "1 file(s) deleted for 734 total byte(s)\r\n");
  const std::string text = screen.Text();
  EXPECT_NE(text.find("\n  readme.txt      734    7/03/1993  9:05   x:\\docs\\\n" + Ask + " " + Deleted + "\n"),
            std::string::npos)
      << text;
  // The refused question is the last thing on the screen; the totals went to the log.
  EXPECT_TRUE(text.ends_with("\n    keep.txt        5   25/12/2001  0:00   x:\\\n" + Ask)) << text;
  EXPECT_FALSE(Exists(root + "/docs/readme.txt"));
  EXPECT_TRUE(Exists(root + "/keep.txt"));
  // Two polls and two answers use up the four keys. A key left over would mean that a question or
  // a poll did not happen.
  EXPECT_EQ(screen.KeysLeft(), 0u);
}

// The Esc comes at the second question, so the log must keep the first erase with its
// confirmation, then close with the notice where the totals would otherwise stand.
TEST(DeleteRunWithLog, EscLeavesAbortNoticeLastAndNoTotals) {
  const std::string root = MakeTree({{"docs/readme.txt", 734}, {"keep.txt", 5}});
  TestConsole screen;
  const RunResult r = RunInProcess({{"x:\\*.txt", "/d", "/l"}, DriveFor('X', root), root, {}, ".y.\x1b"}, screen);
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_EQ(ReadFile(root + "/DELVO.LOG"),
            "Searching for *.txt in x:\\\r\n"
            "\r\n"
            "  readme.txt       734    a 03/07/1993     9:05  x:\\docs\\\r\n"
            "----> File Deleted \r\n"
            "    keep.txt         5    a 03/07/1993     9:05  x:\\\r\n"
            "--- Search Aborted ---\r\n");
  EXPECT_FALSE(Exists(root + "/docs/readme.txt")) << "erased before the Esc, stays erased";
  EXPECT_TRUE(Exists(root + "/keep.txt"));
  // The run ended in the middle of a question and must still give the cursor back.
  EXPECT_FALSE(screen.CursorHidden());
}

// Four links match the mask: to a plain file, to a read-only file, to a directory and to nothing.
// Each must go as an entry of its own, with its target left as it was.
TEST(DeleteFile, SymbolicLinkIsErasedAsLinkAndTargetUntouched) {
  const std::string root =
      MakeTree({{"target.txt", -1, 0, false, "keep me"}, {"ro.txt", -1, 0, true}, {"dir/inner.txt"}});
  ASSERT_EQ(::symlink("target.txt", (root + "/link.bak").c_str()), 0);
  ASSERT_EQ(::symlink("ro.txt", (root + "/rolink.bak").c_str()), 0);
  ASSERT_EQ(::symlink("dir", (root + "/dirlink.bak").c_str()), 0);
  ASSERT_EQ(::symlink("nothing", (root + "/dangling.bak").c_str()), 0);
  // A link to a directory elsewhere is never entered either.
  const std::string elsewhere = MakeTree({{"far.bak"}});
  // This name does not match *.bak, so the link itself stays, and far.bak behind it survives only
  // if the walk does not follow the link.
  ASSERT_EQ(::symlink(elsewhere.c_str(), (root + "/walkme").c_str()), 0);
  TestConsole screen;
  // No keys are supplied, so any question would have to read past the end of the input, which is
  // counted and checked below.
  const RunResult r = RunInProcess({{"x:\\*.bak", "/dy"}, DriveFor('X', root)}, screen);
  EXPECT_EQ(r.ExitCode, 0);
  // A link's size is the length of what it points to: 3 + 7 + 10 + 6.
  EXPECT_NE(r.Stdout.find("\r\n4 file(s) deleted for 26 total byte(s)\r\n"), std::string::npos) << r.Stdout;
  for (const char* link : {"link.bak", "rolink.bak", "dirlink.bak", "dangling.bak"}) {
    EXPECT_FALSE(Exists(root + "/" + link)) << link;
  }
  EXPECT_EQ(ReadFile(root + "/target.txt"), "keep me");
  EXPECT_TRUE(Exists(root + "/dir/inner.txt"));
  EXPECT_TRUE(Exists(elsewhere + "/far.bak"));
  EXPECT_TRUE(Exists(root + "/walkme"));
  // The link is not read-only (no second question), and clearing its
  // attributes did not reach through it to the read-only target.
  EXPECT_EQ(screen.ReadsPastEnd(), 0);
  EXPECT_EQ(ModeOf(root + "/ro.txt"), 0444u);
}

// A drive whose directories fail the erase of one chosen name with a chosen
// error number; everything else goes to the host drive beneath.
class FailingDirectory : public DirectoryHandle {
 public:
  // Takes over the inner directory. The name and the code are kept so that they can be handed on
  // to the subdirectories.
  FailingDirectory(std::unique_ptr<DirectoryHandle> inner, std::string name, int code)
      : inner_(std::move(inner)), name_(std::move(name)), code_(code) {}
  size_t Count() const override { return inner_->Count(); }
  std::string_view NameAt(size_t i) const override { return inner_->NameAt(i); }
  bool IsDirectoryAt(size_t i) const override { return inner_->IsDirectoryAt(i); }
  bool Stat(size_t i, SearchRec& S) override { return inner_->Stat(i, S); }
  // Wraps each subdirectory in turn, so that the chosen name fails at any depth. A directory that
  // cannot be opened stays null, as the caller would see it without the wrapper.
  std::unique_ptr<DirectoryHandle> OpenSub(size_t i) override {
    std::unique_ptr<DirectoryHandle> sub = inner_->OpenSub(i);
    if (sub == nullptr) return nullptr;
    return std::make_unique<FailingDirectory>(std::move(sub), name_, code_);
  }
  // For the chosen name the inner directory is not called at all, so the file on disk stays whole
  // and only the handling of the error is under test. The comparison is exact, case included.
  int Erase(size_t i) override { return NameAt(i) == name_ ? code_ : inner_->Erase(i); }
  int ReadHead(size_t i, char* buf, int want, int& got) override { return inner_->ReadHead(i, buf, want, got); }
  FileId IdAt(size_t i) override { return inner_->IdAt(i); }

 private:
  std::unique_ptr<DirectoryHandle> inner_;
  std::string name_;
  int code_;
};

// The way in for FailingDirectory: it wraps the root, and from there each directory wraps the ones
// below it. The other calls pass straight through to the inner drive, which this object owns.
class FailingDrive : public Drive {
 public:
  FailingDrive(std::unique_ptr<Drive> inner, std::string name, int code)
      : inner_(std::move(inner)), name_(std::move(name)), code_(code) {}
  std::unique_ptr<DirectoryHandle> OpenRoot() override {
    std::unique_ptr<DirectoryHandle> root = inner_->OpenRoot();
    // A root that cannot be opened is passed on as null, not wrapped, so that no wrapper ever
    // holds a null directory.
    if (root == nullptr) return nullptr;
    return std::make_unique<FailingDirectory>(std::move(root), name_, code_);
  }
  int64_t FreeBytes() override { return inner_->FreeBytes(); }
  int64_t TotalBytes() override { return inner_->TotalBytes(); }
  std::string HostRoot() const override { return inner_->HostRoot(); }
  int PrepareForWriting() override { return inner_->PrepareForWriting(); }

 private:
  std::unique_ptr<Drive> inner_;
  std::string name_;
  int code_;
};

struct FailedErase {
  // What Erase answers. Apart from EntryChanged it is also the exit code the run must end with.
  int Code;
  std::string Report;
};

std::ostream& operator<<(std::ostream& os, const FailedErase& f) { return os << f.Code; }

std::string FailedEraseName(const ::testing::TestParamInfo<FailedErase>& p) {
  // EntryChanged ends the run with the same 2 as a missing file, so its case gets a word for a
  // name to tell the two apart.
  return p.param.Code == EntryChanged ? "changed" : std::to_string(p.param.Code);
}

class FailedEraseEndsRun : public ::testing::TestWithParam<FailedErase> {};

// The walk goes deepest first: deep/first.bak is erased, b.bak fails, and c.bak is never reached.
// One run thus shows that earlier work is kept and that nothing follows the failure.
TEST_P(FailedEraseEndsRun, WithItsNumberKeepingEarlierErasesAndNoTotals) {
  const FailedErase& f = GetParam();
  const std::string root =
      std::filesystem::canonical(MakeTree({{"deep/first.bak", 4}, {"b.bak", 8, 0, true}, {"c.bak", 16}})).string();
  // Built by hand and not through MakeHostSetup, so that the failing drive can stand in for X:.
  FileServicesSetup setup;
  setup.Drives.push_back({'X', std::make_unique<FailingDrive>(MakeHostDrive(root), "b.bak", f.Code)});
  setup.CurrentDrive = 'X';
  // Declared before the file services, so it outlives the output that writes into it.
  std::string listing;
  setup.OpenStdout = [&listing] { return std::make_unique<StringTextOut>(listing); };
  FileServices files(std::move(setup));
  TestConsole screen;
  // No-prompt mode: the two polls take a key each, the read-only question the "y".
  screen.PushKeys("..y");
  std::string report;
  const std::vector<std::string> args = {"x:\\*.bak", "/dy"};
  // Keeps the last line reported, which must be the one that names the file and the error.
  const Platform platform{files, screen, screen, args, [&report](std::string_view line) { report = line; }};

  // EntryChanged stays inside the program; outside it is reported as file not found.
  EXPECT_EQ(RunDelvo(platform), f.Code == EntryChanged ? FileNotFound : f.Code);
  EXPECT_EQ(report, f.Report);
  EXPECT_FALSE(Exists(root + "/deep/first.bak"));
  EXPECT_TRUE(Exists(root + "/b.bak"));
  EXPECT_TRUE(Exists(root + "/c.bak"));
  // A failed erase leaves the file as it was: still read-only.
  EXPECT_EQ(ModeOf(root + "/b.bak"), 0444u);
  // The file's line is in the listing although the erase failed, since it is written before the
  // question. There is no line for c.bak, because the run ended first.
  EXPECT_NE(listing.find("       b.bak         8 r  a"), std::string::npos) << listing;
  EXPECT_EQ(listing.find("c.bak"), std::string::npos) << listing;
  EXPECT_EQ(listing.find("deleted for"), std::string::npos) << listing;
  const std::string text = screen.Text();
  EXPECT_NE(text.find(AskReadOnly), std::string::npos) << text;
  EXPECT_EQ(text.find(AskReadOnly + " " + Deleted), std::string::npos) << "no confirmation for a failed erase";
  // The error came after a coloured question, and the run must not leave that colour behind.
  EXPECT_EQ(screen.CurrentColor(), LightGray);
}

// Codes 2 and EntryChanged share the exit code but not the wording, so the report still tells a
// vanished file from a replaced one.
INSTANTIATE_TEST_SUITE_P(Codes, FailedEraseEndsRun,
                         ::testing::Values(FailedErase{5, "cannot delete x:\\b.bak: access denied (error 5)"},
                                           FailedErase{150, "cannot delete x:\\b.bak: disk is write-protected (error 150)"},
                                           FailedErase{2, "cannot delete x:\\b.bak: file not found (error 2)"},
                                           FailedErase{EntryChanged,
                                                       "cannot delete x:\\b.bak: the file changed since it was listed (error 2)"}),
                         [](const auto& p) { return "Error_" + FailedEraseName(p); });

// Clears the immutable flag again however the test ends, so the scratch
// folder can be removed.
class ImmutableGuard {
 public:
  // Remembers whether the flag was really set. The shell's error text is thrown away, since a
  // failure here only leads to a skipped test.
  explicit ImmutableGuard(std::string path) : path_(std::move(path)) {
    set_ = std::system(("chattr +i '" + path_ + "' 2>/dev/null").c_str()) == 0;
  }
  ~ImmutableGuard() {
    // Clears the flag only if this object set it. The result is ignored, as a destructor has
    // nobody to report it to.
    if (set_) (void)std::system(("chattr -i '" + path_ + "' 2>/dev/null").c_str());
  }
  // Must be asked before the test goes on: without the flag the erase would succeed and the test
  // would fail for the wrong reason.
  bool Set() const { return set_; }

 private:
  std::string path_;
  bool set_ = false;
};

// The same failure as above, but from the kernel: an immutable file cannot be deleted even by
// root, and the program must turn that into access denied.
TEST(FailedEraseForReal, ImmutableFileEndsRunWithAccessDenied) {
  const std::string root = MakeTree({{"deep/ok.bak"}, {"imm.bak"}, {"z.bak"}});
  ImmutableGuard guard(root + "/imm.bak");
  if (!guard.Set()) {
    // Two causes look alike here, so the user id decides which reason is given for the skip.
    GTEST_SKIP() << (::geteuid() != 0 ? "chattr +i needs root (CAP_LINUX_IMMUTABLE)"
                                      : "this file system takes no immutable flag");
  }
  const BinaryResult r = RunBinary({{"x:\\*.bak", "/dy"}, {{"DELVO_DRIVES", DriveFor('X', root)}}, root});
  EXPECT_EQ(r.ExitCode, 5);
  EXPECT_NE(r.Stderr.find("DELVO: cannot delete x:\\imm.bak: access denied (error 5)"), std::string::npos)
      << r.Stderr;
  // The deeper file goes first and stays erased; z.bak comes after the failure and is not touched.
  EXPECT_FALSE(Exists(root + "/deep/ok.bak"));
  EXPECT_TRUE(Exists(root + "/imm.bak"));
  EXPECT_TRUE(Exists(root + "/z.bak"));
  EXPECT_EQ(r.Stdout.find("deleted for"), std::string::npos) << r.Stdout;
}

// On Linux the right to delete comes from the directory, not from the file. Both files belong to
// root, yet free.bak can go because its directory belongs to the other user, while locked.bak lies
// in a directory only root may change.
TEST(FailedEraseForReal, UnprivilegedUserInRootsDirectoryEndsRunWithAccessDenied) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to drop to another user";
  // Outside the scratch folder, which only root may enter.
  const OpenScratchDir scratch;
  const std::string& top = scratch.Path();
  const std::string root = top + "/tree";
  ASSERT_EQ(::mkdir(root.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((root + "/mine").c_str(), 0755), 0);
  // Without this change of owner the first erase would fail as well, and the test could not show
  // that earlier erases are kept.
  ASSERT_EQ(::chown((root + "/mine").c_str(), 65534, 65534), 0);
  std::ofstream(root + "/locked.bak") << "x";
  std::ofstream(root + "/mine/free.bak") << "x";
  // A copy of the program that the other user can surely run.
  const std::string binary = top + "/delvo";
  std::filesystem::copy_file(DELVO_BINARY, binary);
  // The copy must be executable for a user who is neither its owner nor in its group.
  ASSERT_EQ(::chmod(binary.c_str(), 0755), 0);
  const BinaryResult r = RunBinary({.Args = {"x:\\*.bak", "/dy"},
                                    .Env = {{"DELVO_DRIVES", "X:=" + root}},
                                    .Cwd = root,
                                    .Binary = binary,
                                    .AsNobody = true});
  EXPECT_EQ(r.ExitCode, 5) << r.Stderr;
  EXPECT_NE(r.Stderr.find("DELVO: cannot delete x:\\locked.bak: access denied (error 5)"), std::string::npos)
      << r.Stderr;
  EXPECT_FALSE(Exists(root + "/mine/free.bak")) << "deepest first, and erased before the failure";
  EXPECT_TRUE(Exists(root + "/locked.bak"));
  EXPECT_EQ(r.Stdout.find("deleted for"), std::string::npos) << r.Stdout;
}

// The last argument gives the program an empty input, so the first question finds no key. It must
// count as Esc, never as a yes.
TEST(NoKeyToBeHad, QuestionEndsRunAsEscAndNothingIsErased) {
  const std::string root = MakeTree({{"sub/a.bak"}, {"b.bak"}});
  const BinaryResult r = RunBinary({{"x:\\*.bak", "/d"}, {{"DELVO_DRIVES", DriveFor('X', root)}}, root, ""});
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_TRUE(Exists(root + "/sub/a.bak"));
  EXPECT_TRUE(Exists(root + "/b.bak"));
  // On the plain console the question and the notice go to standard error, apart from the listing.
  EXPECT_NE(r.Stderr.find("DELETE (Y/N/Esc)? \n--- Search Aborted ---\n"), std::string::npos) << r.Stderr;
  EXPECT_EQ(r.Stdout.find("deleted for"), std::string::npos) << r.Stdout;
  // sub/a.bak is offered first, being deeper, so b.bak must not even be listed.
  EXPECT_EQ(r.Stdout.find("b.bak"), std::string::npos) << "the run ended at the first question";
}

// Here files go without a question until the read-only one. The empty input stops the run there:
// sub/a.bak is gone, ro.bak keeps its mode, and z.bak is never reached.
TEST(NoKeyToBeHad, NoPromptRunStopsAtReadOnlyQuestion) {
  const std::string root = MakeTree({{"sub/a.bak"}, {"ro.bak", -1, 0, true}, {"z.bak"}});
  const BinaryResult r = RunBinary({{"x:\\*.bak", "/dy"}, {{"DELVO_DRIVES", DriveFor('X', root)}}, root, ""});
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_FALSE(Exists(root + "/sub/a.bak"));
  EXPECT_TRUE(Exists(root + "/ro.bak"));
  EXPECT_TRUE(Exists(root + "/z.bak"));
  EXPECT_EQ(ModeOf(root + "/ro.bak"), 0444u);
  EXPECT_NE(r.Stderr.find("READ ONLY File...O.K? (Y/N/Esc) \n--- Search Aborted ---\n"), std::string::npos)
      << r.Stderr;
  EXPECT_EQ(r.Stdout.find("deleted for"), std::string::npos) << r.Stdout;
}

// An entry swapped between its listing and its change, as a user who owns a
// directory in the tree can do while root deletes in it: a read-only file of
// mode 04555 becomes a link to a file of root's, or another file. Nothing may
// change, and the run ends with 2.
struct SwapCase {
  const char* Label;
  bool Link;  // a link to the victim; otherwise another plain file
};

std::ostream& operator<<(std::ostream& os, const SwapCase& c) { return os << c.Label; }

class SwappedEntry : public ::testing::TestWithParam<SwapCase> {};

// Swaps the entry through a hook at the last moment before the erase. The program must notice that
// the name no longer stands for the file it listed, and must change neither the newcomer nor the
// file a link points to.
TEST_P(SwappedEntry, IsLeftAloneWithWhatItNamesAndTheRunEndsWithTwo) {
  const SwapCase& c = GetParam();
  // The victim lies beside the tree, not in it, so only the link could lead the run to it.
  const std::string top =
      std::filesystem::canonical(MakeTree({{"tree/f.ro", -1, 0, false, "mine"}, {"victim", -1, 0, false, "secret"}}))
          .string();
  const std::string root = top + "/tree";
  const std::string entry = root + "/f.ro";
  const std::string victim = top + "/victim";
  // Having no write permission makes the file read-only to the program, which brings up the second
  // question and uses the "y".
  ASSERT_EQ(::chmod(entry.c_str(), 04555), 0);
  // A mode that differs from the entry's, so that a change of attributes made through the link
  // would show.
  ASSERT_EQ(::chmod(victim.c_str(), 0600), 0);
  // The swap comes right before the erase, once.
  bool swapped = false;
  // Builds the newcomer under a spare name and renames it over the entry. The listed file still
  // exists while the newcomer is made, so the two cannot share an inode number, as they might if
  // the old one were removed first.
  const auto swap = [&](const std::string& dir, const std::string& name) {
    // The hook answers 0 here and after the swap, so the failure the test expects must come from
    // the erase itself.
    if (swapped || name != "f.ro") return 0;
    swapped = true;
    const std::string spare = dir + "/spare";
    if (c.Link) {
      EXPECT_EQ(::symlink(victim.c_str(), spare.c_str()), 0);
    } else {
      std::ofstream(spare) << "other";
      // Same name and same mode as the listed file, so neither of them gives the swap away.
      EXPECT_EQ(::chmod(spare.c_str(), 04555), 0);
    }
    EXPECT_EQ(::rename(spare.c_str(), (dir + "/" + name).c_str()), 0);
    return 0;
  };
  DriveHooks hooks;
  hooks.BeforeErase = swap;
  TestConsole screen;
  // The entry's keyboard poll takes the ".", the read-only question the "y".
  const RunResult r = RunHooked(root, hooks, {"x:\\f.ro", "/dy"}, screen, ".y");

  // Makes sure the hook ran; without the swap the checks below would say nothing about a changed
  // entry.
  EXPECT_TRUE(swapped);
  EXPECT_EQ(r.ExitCode, 2);
  EXPECT_EQ(r.Report, "cannot delete x:\\f.ro: the file changed since it was listed (error 2)");
  // Mode and contents of the victim together show that nothing reached it through the link.
  EXPECT_EQ(ModeOf(victim), 0600u);
  EXPECT_EQ(ReadFile(victim), "secret");
  ASSERT_TRUE(Exists(entry)) << "what took the entry's place is left alone";
  if (c.Link) {
    // The link must still be there and still point to the victim, not merely something of that
    // name.
    EXPECT_EQ(std::filesystem::read_symlink(entry).string(), victim);
  } else {
    EXPECT_EQ(ReadFile(entry), "other");
    EXPECT_EQ(ModeOf(entry), 04555u);
  }
  EXPECT_EQ(screen.Text().find(Deleted), std::string::npos);
  EXPECT_EQ(r.Stdout.find("deleted for"), std::string::npos) << r.Stdout;
}

// The link case guards the file outside the tree, the other case a plain file that took the listed
// one's place.
INSTANTIATE_TEST_SUITE_P(Swaps, SwappedEntry, ::testing::Values(SwapCase{"link_to_roots_file", true},
                                                                 SwapCase{"other_file", false}),
                         [](const ::testing::TestParamInfo<SwapCase>& p) { return std::string(p.param.Label); });

// In an immutable directory a file cannot be removed, but its own mode can still be changed. A
// program that made the file writable before trying to erase it would therefore leave a trace
// here.
TEST(FailedEraseForReal, ReadOnlyFileInImmutableDirectoryKeepsItsMode) {
  if (::geteuid() != 0) GTEST_SKIP() << "chattr +i needs root";
  const std::string root = MakeTree({{"locked/ro.bak", -1, 0, true}, {"locked/z.bak"}});
  ImmutableGuard guard(root + "/locked");
  if (!guard.Set()) GTEST_SKIP() << "this file system takes no immutable flag";
  TestConsole screen;
  // The first two keys serve ro.bak. The other two would serve z.bak if the run wrongly went on,
  // so it is not a lack of keys that keeps that file.
  const RunResult r = RunInProcess({{"x:\\*.bak", "/dy"}, DriveFor('X', root), root, {}, ".y.y"}, screen);
  EXPECT_EQ(r.ExitCode, 5);
  EXPECT_EQ(r.Report, "cannot delete x:\\locked\\ro.bak: access denied (error 5)");
  EXPECT_EQ(ModeOf(root + "/locked/ro.bak"), 0444u) << "a failed erase leaves the file as it was";
  EXPECT_TRUE(Exists(root + "/locked/z.bak"));
}

// A log on a disk that holds `room` bytes. What Write gives is held back
// until Flush or Close, as a file's buffer is; a write that does not fit
// writes what fits and ends the run with 101, as a full disk does.
class FullDiskLog : public TextOut {
 public:
  // Refers to the caller's string for the disk, so what was written can still be read when the log
  // object is gone.
  FullDiskLog(std::string& disk, size_t room) : disk_(disk), room_(room) {}
  void Write(std::string_view text) override {
    // After Close or Abandon further text is dropped without an error.
    if (!closed_) held_.append(text);
  }
  void Flush() override {
    if (closed_) return;
    // The disk never holds more than room_, because no more than the difference is ever added, so
    // the subtraction cannot wrap. With room 10, 8 bytes on disk and 5 held back, 2 bytes go out
    // and the run ends.
    const size_t fits = std::min(held_.size(), room_ - disk_.size());
    disk_.append(held_, 0, fits);
    const bool whole = fits == held_.size();
    // Emptied before the failure is raised, so a later Flush or Close does not try the lost bytes
    // again and fail a second time.
    held_.clear();
    if (!whole) FailIo(DiskWriteError);
  }
  void Close() override {
    // If the flush fails, closed_ stays false, and a later Abandon can still shut the log without
    // writing.
    Flush();
    closed_ = true;
  }
  // Leaves the held bytes unwritten, so it cannot fail while a run is already ending.
  void Abandon() noexcept override { closed_ = true; }

 private:
  std::string& disk_;
  size_t room_;
  std::string held_;
  bool closed_ = false;
};

// First makes a run with ample room to get the complete log, then repeats it with each smaller
// room. However the disk fills, the log must tell exactly which files are gone.
TEST(DeleteRunWithLog, EveryErasedFileIsOnTheLogBeforeTheNextIsOffered) {
  const std::vector<std::string> names = {"a.bak", "b.bak", "c.bak", "d.bak", "e.bak"};
  std::string keys;
  for (size_t i = 0; i < names.size(); ++i) keys += ".y";  // each entry's poll, then its question
  struct Outcome {
    RunResult Run;
    std::string Disk;
    std::string Screen;
    // In the order of names, true for a file that is no longer there.
    std::vector<bool> Erased;
  };
  const auto run = [&](size_t room) {
    std::vector<TreeEntry> tree;
    for (const std::string& name : names) tree.push_back({name});
    // Each run needs a fresh tree, since the one before it erased files.
    const std::string root = std::filesystem::canonical(MakeTree(tree)).string();
    Outcome o;
    TestConsole screen;
    o.Run = RunHooked(root, DriveHooks{}, {"x:\\*.bak", "/d", "/l"}, screen, keys,
                      [&o, room](const std::string&, FileId&) { return std::make_unique<FullDiskLog>(o.Disk, room); });
    o.Screen = screen.Text();
    for (const std::string& name : names) o.Erased.push_back(!Exists(root + "/" + name));
    return o;
  };
  // 1 MiB is far more than five short entries need, so this log is complete and serves as the
  // measure for the others.
  const Outcome whole = run(size_t{1} << 20);
  ASSERT_EQ(whole.Run.ExitCode, 0);
  ASSERT_EQ(Count(whole.Disk, "----> File Deleted \r\n"), names.size()) << whole.Disk;
  const std::string& log = whole.Disk;

  // A disk that fills at every byte of the log in turn.
  for (size_t room = 0; room < log.size(); ++room) {
    SCOPED_TRACE("room " + std::to_string(room));
    const Outcome o = run(room);
    EXPECT_EQ(o.Run.ExitCode, 101);
    // What reached the disk must be the exact beginning of the complete log, with nothing lost or
    // out of order in between.
    ASSERT_EQ(o.Disk, log.substr(0, room));
    for (size_t i = 0; i < names.size(); ++i) {
      // The file's listing line, ending with its directory and line end.
      const std::string line = "       " + names[i] + "         1    a 03/07/1993     9:05  x:\\\r\n";
      ASSERT_NE(log.find(line), std::string::npos) << log;
      // Only the whole line counts, line end included. If the room ends right after the line for
      // a.bak, the file is erased and only its confirmation is missing; one byte less and it must
      // still be there.
      const bool logged = o.Disk.find(line) != std::string::npos;
      EXPECT_EQ(o.Erased[i], logged) << names[i] << " erased without its line on the log, or kept with it";
    }
    // A file is offered only when every erase before it is confirmed on the log.
    EXPECT_LE(Count(o.Screen, Ask), Count(o.Disk, "----> File Deleted \r\n") + 1) << o.Screen << "\n" << o.Disk;
  }
}

// The same on a real file system that fills: a tmpfs of one page as the
// working directory, where DELVO.LOG is made.
TEST(DeleteRunWithLog, FullFileSystemEndsTheRunWithTheLastErasedFileOnTheLog) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
  const std::string disk = NewScratchDir();
  // The small size makes a real "no space left" error come within one run.
  if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=4k") != 0) GTEST_SKIP() << "cannot mount a tmpfs here";
  // Unmounts on every way out of the test, a failed check included. MNT_DETACH takes the mount
  // away even if something still uses it.
  struct Unmount {
    std::string path;
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{disk};
  std::vector<TreeEntry> tree;
  // Long names fill the page quickly: 60 letters, three digits and ".bak" make 67 characters, so a
  // hundred listing lines need more than 6700 bytes, well over the 4096 there are.
  const std::string stem(60, 'n');
  // Counting from 100 gives every name three digits and thus the same length.
  for (int i = 0; i < 100; ++i) tree.push_back({stem + std::to_string(100 + i) + ".bak"});
  // The tree lies outside the small file system, so only the log can run out of room.
  const std::string root = MakeTree(tree);
  const BinaryResult r = RunBinary({{"x:\\*.bak", "/dy", "/l"}, {{"DELVO_DRIVES", DriveFor('X', root)}}, disk});
  EXPECT_EQ(r.ExitCode, 101) << r.Stderr;
  const std::string log = ReadFile(disk + "/DELVO.LOG");
  EXPECT_LE(log.size(), 4096u);
  size_t erased = 0;
  for (const TreeEntry& e : tree) {
    const bool gone = !Exists(root + "/" + e.Path);
    erased += gone ? 1 : 0;
    // Gone and listed must agree for each file: no erase without a trace, and no listed file left
    // behind.
    EXPECT_EQ(gone, log.find(e.Path + "         1    a") != std::string::npos) << e.Path;
  }
  // Both bounds are needed to show that the disk filled in the middle of the run, not before the
  // first erase or after the last.
  EXPECT_GT(erased, 0u);
  EXPECT_LT(erased, tree.size());
}

}  // namespace
}  // namespace delvo::testing
