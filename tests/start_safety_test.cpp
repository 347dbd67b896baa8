// The built program at its start: the drive table, the start directory, the
// working directory, the standard streams and DELVO.LOG, each checked before
// anything is searched, listed or erased.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/fat_image.h"
#include "support/fixture.h"

namespace delvo::testing {
namespace {

// `text` with each `mark` replaced by the tree's path.
std::string Expand(std::string text, const std::string& tree, char mark = '@') {
  // The search resumes behind the inserted path, so a mark that is part of the tree's own path is
  // not expanded again. With tree "/t", "C:=%/dir" becomes "C:=/t/dir" and the search goes on at
  // "/dir".
  for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + tree.size()))
    text.replace(at, 1, tree);
  return text;
}

// The built binary in a child that `prepare` sets up just before the exec
// (changes of directory, removed directories, closed descriptors). Standard
// input from `input`, output and error to files. The child is killed by
// SIGALRM after 20 seconds, so a run that hangs fails the test instead of
// holding it.
struct ChildResult {
  int ExitCode = -1;  // 128 + signal when ended by one
  std::string Stdout;
  std::string Stderr;
};

// The output goes to files rather than pipes, so the parent can simply wait and read afterwards,
// and a child that writes a lot does not block on a full pipe. An empty `prepare` is allowed and
// skipped.
ChildResult RunChild(const std::vector<std::string>& args, const std::map<std::string, std::string>& extraEnv,
                     const std::function<void()>& prepare, const std::string& input = "") {
  const std::string dir = NewScratchDir();
  const std::string inFile = dir + "/stdin", outFile = dir + "/stdout", errFile = dir + "/stderr";
  std::ofstream(inFile, std::ios::binary) << input;
  // The environment is built from nothing instead of inherited, so variables of the machine
  // running the tests do not reach the program. An entry of `extraEnv` replaces a default of the
  // same name.
  std::map<std::string, std::string> env = {{"PATH", "/usr/bin:/bin"}, {"TZ", "UTC"}, {"NO_COLOR", "1"}};
  for (const auto& [k, v] : extraEnv) env[k] = v;
  std::vector<std::string> envText;
  for (const auto& [k, v] : env) envText.push_back(k + "=" + v);
  std::vector<char*> argv{const_cast<char*>(DELVO_BINARY)};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  // These are pointers into the strings of `envText`, which must be complete by now: a later
  // push_back could move the strings and leave the pointers dangling. The same holds for `args`
  // behind `argv`.
  for (std::string& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);

  // Both arrays are finished before the fork, so the child only has to arrange its descriptors,
  // run `prepare` and exec.
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();  // no controlling terminal: the console is standard error
    // The three files are opened before `prepare` runs, so a change or removal of the working
    // directory there cannot affect them.
    const int in = ::open(inFile.c_str(), O_RDONLY);
    const int out = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::close(in);
    ::close(out);
    ::close(err);
    // This must come after the dup2 calls: a descriptor that `prepare` closes then stays closed in
    // the program. The alarm set next survives the exec, so it limits the program itself.
    if (prepare) prepare();
    ::alarm(20);
    ::execve(DELVO_BINARY, argv.data(), envp.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ChildResult r;
  // A child that exits by itself keeps its code: 126 if `prepare` gave up, 127 if the exec failed.
  // One ended by a signal gets 128 added, so a run stopped by the alarm (signal 14) yields 142.
  r.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.Stdout = ReadFile(outFile);
  r.Stderr = ReadFile(errFile);
  return r;
}

// ---- The drive table ----------------------------------------------------

struct TableCase {
  // The label also becomes the last part of the test's name, so it must be unique in its suite and
  // hold only characters GoogleTest accepts there.
  const char* Label;
  std::string Drives;  // "%" stands for the tree
  std::string Report;  // the whole of standard error, without "DELVO: " and the line end
};

// GoogleTest finds this overload by argument type and prints the label in failure messages instead
// of the raw bytes of the struct.
void PrintTo(const TableCase& c, std::ostream* os) { *os << c.Label; }

// The parameterized tests are registered with the prefix of their instantiation, as
// Entries/DriveTableMistake, so the plain TEST of the same name further down forms a separate
// suite.
class DriveTableMistake : public ::testing::TestWithParam<TableCase> {};

// Nothing runs: no banner, no screen, no listing; only the one line.
TEST_P(DriveTableMistake, EndsWith15AndOneLineBeforeTheConsole) {
  // x.bak lies in the directory the run starts in, so a run that searched after all would have
  // something to list. plain.txt and fl.img serve the rows about a file without a volume and about
  // a partition number.
  const std::string tree = MakeTree({{"dir/x.bak"}, {"plain.txt", -1, 0, false, "no image here"}});
  Tool("mformat -C -f 1440 -i " + Quote(tree + "/fl.img") + " ::");
  // The mark is "%" here and not the default "@", because one row needs a literal "@" in its entry
  // (fl.img@2).
  const BinaryResult r =
      RunBinary({{"*.bak"}, {{"DELVO_DRIVES", Expand(GetParam().Drives, tree, '%')}}, tree + "/dir"});
  EXPECT_EQ(r.ExitCode, 15);
  EXPECT_EQ(r.Stdout, "");
  EXPECT_EQ(r.Stderr, "DELVO: " + Expand(GetParam().Report, tree, '%') + "\n");
}

// Of several entries the message quotes only the one at fault: "C:=%;S:/x" reports "S:/x". The
// comma row quotes its whole text because only ";" separates entries, so everything after the
// first ":=" is one target. Letters are compared without regard to case: "c:" collides with "C:"
// and is reported as "C:".
INSTANTIATE_TEST_SUITE_P(
    Entries, DriveTableMistake,
    ::testing::Values(
        TableCase{"NoColonEquals", "S=/x", "DELVO_DRIVES entry \"S=/x\": not of the form X:=TARGET (error 15)"},
        TableCase{"NoEquals", "C:=%;S:/x", "DELVO_DRIVES entry \"S:/x\": not of the form X:=TARGET (error 15)"},
        TableCase{"NoTarget", "C:=", "DELVO_DRIVES entry \"C:=\": no target after := (error 15)"},
        TableCase{"NoLetter", "1:=%", "DELVO_DRIVES entry \"1:=%\": not of the form X:=TARGET (error 15)"},
        TableCase{"Missing", "C:=%;S:=/nonexistent",
                  "DELVO_DRIVES entry \"S:=/nonexistent\": no such directory or image file (error 15)"},
        TableCase{"TildeNotExpanded", "S:=~/scratch",
                  "DELVO_DRIVES entry \"S:=~/scratch\": no such directory or image file (a ~ is not expanded: give "
                  "the whole path) (error 15)"},
        TableCase{"CommaSeparator", "C:=%,D:=%/dir",
                  "DELVO_DRIVES entry \"C:=%,D:=%/dir\": no such directory or image file (entries are separated by "
                  ";) (error 15)"},
        TableCase{"LetterTwice", "C:=%;c:=%/dir", "DELVO_DRIVES entry \"c:=%/dir\": drive C: is given twice (error 15)"},
        TableCase{"PartitionOfARawImage", "A:=%/fl.img@2",
                  "DELVO_DRIVES entry \"A:=%/fl.img@2\": the image is one FAT volume, without partitions: name it "
                  "without @2 (error 15)"},
        TableCase{"PlainFile", "C:=%;P:=%/plain.txt",
                  "DELVO_DRIVES entry \"P:=%/plain.txt\": a file that holds no FAT volume (error 15)"},
        TableCase{"ControlCharacterShown", "C:=%/\x1b[2J",
                  "DELVO_DRIVES entry \"C:=%/?[2J\": no such directory or image file (error 15)"},
        TableCase{"OnlySeparators", ";;", "DELVO_DRIVES holds no drive (error 15)"}),
    [](const auto& row) { return std::string(row.param.Label); });

// The help and the version use no drive: a table with a mistake does not
// keep them from being shown, while a search over it still ends with 15
// before anything is searched.
TEST(DriveTableMistake, HelpAndVersionAreStillShown) {
  const std::string tree = MakeTree({{"x.bak"}});
  // The entry for C: is correct and only the second one is not, so the search below shows that one
  // mistake refuses the whole table.
  const std::map<std::string, std::string> env = {{"DELVO_DRIVES", "C:=" + tree + ";S=/x"}};
  struct WordsCase {
    std::vector<std::string> Words;
    std::string StdoutStart;  // plain text on standard output; empty: the help screen, on standard error
  };
  for (const WordsCase& c : std::vector<WordsCase>{{{"--help"}, "DELVO  Ver. 1.87\n\nCommand Syntax:\n"},
                                                  {{"-h"}, "DELVO  Ver. 1.87\n\nCommand Syntax:\n"},
                                                  {{"--version"}, "DELVO  Ver. 1.87\n"},
                                                  {{"/?"}, ""},
                                                  {{}, ""}}) {
    const std::string words = c.Words.empty() ? "(no word)" : c.Words[0];
    const BinaryResult r = RunBinary({c.Words, env, tree});
    EXPECT_EQ(r.ExitCode, 0) << words << ": " << r.Stderr;
    // Only the beginning is compared, since the help goes on with the options and the notes.
    EXPECT_EQ(r.Stdout.substr(0, c.StdoutStart.size()), c.StdoutStart) << words;
    // The GoogleTest macros guard against a dangling else, so the else below belongs to this if
    // even without braces.
    if (c.StdoutStart.empty()) EXPECT_NE(r.Stderr.find("Command Syntax:"), std::string::npos) << words;
    else EXPECT_EQ(r.Stderr, "") << words;
  }
  // /dy erases without asking, so x.bak still being there afterwards shows that the run ended
  // before it reached the good drive C:.
  const BinaryResult search = RunBinary({{"*.bak", "/dy"}, env, tree});
  EXPECT_EQ(search.ExitCode, 15);
  EXPECT_EQ(search.Stdout, "");
  EXPECT_EQ(search.Stderr, "DELVO: DELVO_DRIVES entry \"S=/x\": not of the form X:=TARGET (error 15)\n");
  EXPECT_TRUE(Exists(tree + "/x.bak"));
}

// ---- The start drive and directory --------------------------------------

struct StartCase {
  const char* Label;
  std::vector<std::string> Args;
  int Code;
  std::string Report;  // the last line of standard error, without "DELVO: "; empty: none
  // Rows that end with an error must have this false, because the test also requires an empty
  // standard output for them.
  bool Listed;         // whether the listing shows x.bak
};

void PrintTo(const StartCase& c, std::ostream* os) { *os << c.Label; }

class StartDirectory : public ::testing::TestWithParam<StartCase> {};

TEST_P(StartDirectory, MissingOnesEndTheRunBeforeAnythingIsListed) {
  const StartCase& c = GetParam();
  const std::string tree = MakeTree({{"src/x.bak"}});
  // PATH names a directory in DOS form on T:, the only drive of the table. It gives the /p row a
  // place where x.bak is found although its word names drive Q:.
  const BinaryResult r = RunBinary({c.Args, {{"DELVO_DRIVES", "T:=" + tree}, {"PATH", "T:\\src"}}, tree});
  EXPECT_EQ(r.ExitCode, c.Code) << r.Stderr;
  EXPECT_EQ(r.Stdout.find("x.bak") != std::string::npos, c.Listed) << r.Stdout;
  if (c.Report.empty()) {
    // Standard error is the console as well and may carry the banner, so a successful run is
    // recognised by the missing error text and not by an empty stream.
    EXPECT_EQ(r.Stderr.find("(error"), std::string::npos) << r.Stderr;
  } else {
    EXPECT_EQ(r.Stdout, "");
    const std::string line = "DELVO: " + c.Report + "\n";
    // Only the end is compared, because the banner may come before the message. The size is
    // asserted first: with a shorter text the subtraction below would wrap around and substr would
    // throw.
    ASSERT_GE(r.Stderr.size(), line.size()) << r.Stderr;
    EXPECT_EQ(r.Stderr.substr(r.Stderr.size() - line.size()), line) << r.Stderr;
  }
  // This matters for the rows with /l: the log must not be created before the start drive and
  // directory have been accepted.
  EXPECT_FALSE(Exists(tree + "/DELVO.LOG")) << "made although nothing was searched";
}

// The path shown follows the case of the listing, so "T:\nosuch" is reported as "t:\nosuch\" and
// only with /c in upper case. With /a and /p the directory in the word does not count, and even a
// drive that is not in the table is no error with /p.
INSTANTIATE_TEST_SUITE_P(
    Words, StartDirectory,
    ::testing::Values(
        StartCase{"DriveNotInTheTable", {"q:*.bak"}, 15, "invalid drive Q:", false},
        StartCase{"DriveNotInTheTableWithLog", {"Q:\\src\\*.bak", "/l"}, 15, "invalid drive Q:", false},
        StartCase{"DirectoryNotThere", {"T:\\nosuch\\*.bak"}, 3, "cannot search t:\\nosuch\\: path not found (error 3)",
                  false},
        StartCase{"DirectoryNotThereUpperCase", {"t:\\nosuch\\deeper\\*.bak", "/c", "/l"}, 3,
                  "cannot search T:\\NOSUCH\\DEEPER\\: path not found (error 3)", false},
        StartCase{"AFileIsNoDirectory", {"t:\\src\\x.bak\\*.*"}, 3,
                  "cannot search t:\\src\\x.bak\\: path not found (error 3)", false},
        StartCase{"AllDrivesIgnoreTheDirectory", {"t:\\nosuch\\*.bak", "/a"}, 0, "", true},
        StartCase{"PathIgnoresTheDirectory", {"q:\\nosuch\\*.bak", "/p"}, 0, "", true},
        StartCase{"ExistingDirectory", {"t:\\SRC\\*.bak"}, 0, "", true}),
    [](const auto& row) { return std::string(row.param.Label); });

// ---- A host path as the file specification -------------------------------

struct HostWordCase {
  const char* Label;
  std::string Word;  // "@" stands for the tree
  std::string Cwd;   // below the tree
  // The first line of the listing, without its line end. It shows both the pattern and the DOS
  // directory that the word was turned into.
  std::string Header;
};

void PrintTo(const HostWordCase& c, std::ostream* os) { *os << c.Label; }

class HostPathWord : public ::testing::TestWithParam<HostWordCase> {};

TEST_P(HostPathWord, SearchesTheDosPathOfItsDirectory) {
  const HostWordCase& c = GetParam();
  const std::string tree = MakeTree({{"proj/a.bak"}, {"proj/sub/b.bak"}, {"other/c.bak"}});
  // The target is relative to the link's own directory, so tree/link leads to tree/proj. The row
  // that goes through it expects a path on T:, whose target is tree/proj.
  ASSERT_EQ(::symlink("proj", (tree + "/link").c_str()), 0);
  std::vector<std::string> args{Expand(c.Word, tree)};
  // Label is a plain character pointer, so one side is made a std::string to compare the text and
  // not the addresses.
  if (c.Label == std::string("UpperCase")) args.push_back("/c");
  const BinaryResult r =
      RunBinary({args, {{"DELVO_DRIVES", "T:=" + tree + "/proj;O:=" + tree + "/other"}}, tree + c.Cwd});
  EXPECT_EQ(r.ExitCode, 0) << r.Stderr;
  // If there is no line end at all, `end` is npos and the whole output is compared, which then
  // fails with the text shown.
  const size_t end = r.Stdout.find("\r\n");
  EXPECT_EQ(r.Stdout.substr(0, end), c.Header) << r.Stdout;
}

INSTANTIATE_TEST_SUITE_P(
    Words, HostPathWord,
    ::testing::Values(
        HostWordCase{"Absolute", "@/proj/*.bak", "", "Searching for *.bak in t:\\"},
        HostWordCase{"Subdirectory", "@/proj/sub/*.bak", "", "Searching for *.bak in t:\\sub\\"},
        HostWordCase{"DirectoryOnly", "@/proj/sub/", "", "Searching for *.* in t:\\sub\\"},
        HostWordCase{"Dot", "./*.bak", "/proj/sub", "Searching for *.bak in t:\\sub\\"},
        HostWordCase{"Parent", "../other/*.bak", "/proj", "Searching for *.bak in o:\\"},
        HostWordCase{"ThroughALinkOnTheRealPath", "@/link/sub/*.bak", "", "Searching for *.bak in t:\\sub\\"},
        HostWordCase{"UpperCase", "@/proj/sub/B.Bak", "", "Searching for B.BAK in T:\\SUB\\"},
        HostWordCase{"SlashOnlyFirstStaysASpecification", "/F", "/proj", "Searching for /f.* in all subdirectories"},
        HostWordCase{"NoSuchHostDirectoryStaysASpecification", "nosuch/*.bak", "/proj",
                     "Searching for nosuch/*.bak in all subdirectories"}),
    [](const auto& row) { return std::string(row.param.Label); });

// The example of the manual: the whole host as C:, a directory on it.
TEST(HostPathWord, OnTheWholeHostAsC) {
  const std::string tree = MakeTree({{"proj/a.bak"}, {"proj/b.txt"}});
  std::string dos = tree;
  // The header shows paths in lower case with backslashes, while a scratch path may hold capitals:
  // "/tmp/Ab1" has to be expected as "\tmp\ab1".
  for (char& ch : dos) ch = ch == '/' ? '\\' : (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch + 32) : ch;
  const BinaryResult r = RunBinary({{tree + "/proj/*.bak"}, {{"DELVO_DRIVES", "C:=/"}}, tree});
  EXPECT_EQ(r.ExitCode, 0) << r.Stderr;
  EXPECT_EQ(r.Stdout.substr(0, r.Stdout.find("\r\n")), "Searching for *.bak in c:" + dos + "\\proj\\");
  EXPECT_NE(r.Stdout.find("a.bak"), std::string::npos);
  EXPECT_EQ(r.Stdout.find("b.txt"), std::string::npos);
}

TEST(HostPathWord, OneOnNoDriveIsAnInvalidDrive) {
  const std::string tree = MakeTree({{"proj/a.bak"}, {"other/c.bak"}});
  const BinaryResult r = RunBinary({{tree + "/other/*.bak"}, {{"DELVO_DRIVES", "T:=" + tree + "/proj"}}, tree});
  EXPECT_EQ(r.ExitCode, 15);
  EXPECT_EQ(r.Stdout, "");
  // The message names the host path, because a directory outside the targets of all drives has no
  // DOS path to show.
  const std::string line = "DELVO: cannot search " + tree + "/other/: the directory is on no drive (error 15)\n";
  ASSERT_GE(r.Stderr.size(), line.size()) << r.Stderr;
  EXPECT_EQ(r.Stderr.substr(r.Stderr.size() - line.size()), line);
  // With /A only its name counts.
  const BinaryResult all = RunBinary({{tree + "/other/*.bak", "/a"}, {{"DELVO_DRIVES", "T:=" + tree + "/proj"}}, tree});
  // With /a the run goes over the drives of the table and takes only "*.bak" from the word, so it
  // finds a.bak on T: although the named directory is on no drive.
  EXPECT_EQ(all.ExitCode, 0) << all.Stderr;
  EXPECT_NE(all.Stdout.find("a.bak"), std::string::npos) << all.Stdout;
}

// ---- An unknown working directory ----------------------------------------

// The drives of the report: C: holds a file the run must not reach, H: the
// working directory that goes away.
struct GoneTree {
  std::string Root = MakeTree({{"sys/system.tmp"}, {"home/u/gone/"}, {"home/u/keep.tmp"}});
  // Root itself belongs to no drive. Both drives start one level below it.
  std::string Drives() const { return "C:=" + Root + "/sys;H:=" + Root + "/home"; }
  std::function<void()> EnterAndRemove() const {
    const std::string gone = Root + "/home/u/gone";
    // The path is captured by value, so the function does not depend on this object. The directory
    // is entered first and removed afterwards, which leaves the process standing in a directory
    // without a name, and the exec passes that on to the program. _exit skips the exit handlers of
    // the test program, of which the child is a copy.
    return [gone] {
      if (::chdir(gone.c_str()) != 0 || ::rmdir(gone.c_str()) != 0) ::_exit(126);
    };
  }
};

struct GoneCase {
  const char* Label;
  std::vector<std::string> Args;
  int Code;
  std::string Report;  // the last line of standard error, without "DELVO: "
};

void PrintTo(const GoneCase& c, std::ostream* os) { *os << c.Label; }

class RemovedWorkingDirectory : public ::testing::TestWithParam<GoneCase> {};

TEST_P(RemovedWorkingDirectory, LeavesNoCurrentDrive) {
  const GoneCase& c = GetParam();
  GoneTree t;
  const ChildResult r = RunChild(c.Args, {{"DELVO_DRIVES", t.Drives()}}, t.EnterAndRemove());
  EXPECT_EQ(r.ExitCode, c.Code) << r.Stderr;
  EXPECT_EQ(r.Stdout, "");
  const std::string line = "DELVO: " + c.Report + "\n";
  ASSERT_GE(r.Stderr.size(), line.size()) << r.Stderr;
  EXPECT_EQ(r.Stderr.substr(r.Stderr.size() - line.size()), line) << r.Stderr;
  // Four of the rows carry /dy, so both files would be lost if the program chose some other drive
  // or directory in place of the unknown one.
  EXPECT_TRUE(Exists(t.Root + "/sys/system.tmp"));
  EXPECT_TRUE(Exists(t.Root + "/home/u/keep.tmp"));
  // The log must not turn up in a parent of the removed directory or at the root of a drive
  // either. The empty string checks Root itself.
  for (const char* dir : {"", "/sys", "/home", "/home/u"}) EXPECT_FALSE(Exists(t.Root + dir + "/DELVO.LOG")) << dir;
}

// The first two rows lack the drive, the next two name a drive but a directory relative to the
// current one. The last names both drive and root, so only its log still needs the working
// directory.
INSTANTIATE_TEST_SUITE_P(
    Words, RemovedWorkingDirectory,
    ::testing::Values(
        GoneCase{"NoDriveLetter", {"*.tmp", "/dy"}, 3, "cannot search \\*.tmp: the working directory is unknown (error 3)"},
        GoneCase{"FromTheRootWithoutADrive", {"\\u\\*.tmp", "/dy"}, 3,
                 "cannot search \\u\\*.tmp: the working directory is unknown (error 3)"},
        GoneCase{"RelativeToTheDrive", {"h:u\\*.tmp", "/dy"}, 3,
                 "cannot search h:u\\*.tmp: the working directory is unknown (error 3)"},
        GoneCase{"RelativeOnAnotherDrive", {"c:..\\*.tmp", "/dy"}, 3,
                 "cannot search c:..\\*.tmp: the working directory is unknown (error 3)"},
        GoneCase{"LogWithADriveAndRoot", {"c:\\*.non", "/l"}, 3,
                 "cannot create DELVO.LOG: the working directory is gone (error 3)"}),
    [](const auto& row) { return std::string(row.param.Label); });

// The counterpart to the rows above: drive and root are both given and no log is asked for, so
// nothing depends on the working directory and the run succeeds.
TEST(RemovedWorkingDirectory, AbsoluteSpecificationStillSearches) {
  GoneTree t;
  const ChildResult r = RunChild({"c:\\*.tmp"}, {{"DELVO_DRIVES", t.Drives()}}, t.EnterAndRemove());
  EXPECT_EQ(r.ExitCode, 0) << r.Stderr;
  EXPECT_NE(r.Stdout.find("system.tmp"), std::string::npos) << r.Stdout;
}

TEST(RemovedWorkingDirectory, RelativeDriveTargetCannotBeResolved) {
  GoneTree t;
  // The word and its drive C: are fully given, yet the run ends with 15, because each entry of the
  // table has to be resolved and R: is relative.
  const ChildResult r =
      RunChild({"c:\\*.tmp"}, {{"DELVO_DRIVES", "C:=" + t.Root + "/sys;R:=./rel"}}, t.EnterAndRemove());
  EXPECT_EQ(r.ExitCode, 15);
  EXPECT_EQ(r.Stdout, "");
  EXPECT_EQ(r.Stderr,
            "DELVO: DELVO_DRIVES entry \"R:=./rel\": a relative target needs the working directory, which is "
            "unknown (error 15)\n");
}

// A working directory deeper than the host can tell (getcwd fails), made
// and entered one step at a time.
class DeepWorkingDirectory : public ::testing::Test {
 protected:
  // 24 steps of 200 characters and a slash make 4824 characters, above the 4096 that Linux allows
  // for a path, while each single name stays below the usual limit of 255.
  static constexpr int Steps = 24;
  const std::string Part = std::string(200, 'd');
  void SetUp() override {
    root_ = MakeTree({{"sys/system.tmp"}, {"deep/"}});
    // Each level is made and opened relative to the descriptor of the one above, because a system
    // call given the whole path would refuse it as too long.
    int fd = ::open((root_ + "/deep").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    for (int i = 0; i < Steps; ++i) {
      ASSERT_EQ(::mkdirat(fd, Part.c_str(), 0755), 0);
      const int next = ::openat(fd, Part.c_str(), O_RDONLY | O_DIRECTORY);
      ::close(fd);
      // If this or another assertion stops SetUp, TearDown still runs. bottom_ is then still -1,
      // which tells it that there is no deepest directory to clean.
      ASSERT_GE(next, 0);
      fd = next;
    }
    // The descriptor stays open for the whole test: it is the only handle by which the log in the
    // deepest directory can be read and removed.
    bottom_ = fd;
  }
  void TearDown() override {
    // The scratch folder's removal works on whole paths: this tree goes here.
    if (bottom_ >= 0) {
      ::unlinkat(bottom_, "DELVO.LOG", 0);
      ::close(bottom_);
    }
    int fd = ::open((root_ + "/deep").c_str(), O_RDONLY | O_DIRECTORY);
    std::vector<int> fds{fd};
    // fds[i] is the directory that contains level i + 1, with fds[0] being "deep" itself. One step
    // fewer than Steps is opened, because the deepest directory is only removed and not looked
    // into.
    for (int i = 0; i + 1 < Steps; ++i) fds.push_back(::openat(fds.back(), Part.c_str(), O_RDONLY | O_DIRECTORY));
    // The removal goes from the deepest level upwards, since a directory must be empty to be
    // removed. For the same reason the log was deleted first.
    for (int i = Steps - 1; i >= 0; --i) {
      ::unlinkat(fds[static_cast<size_t>(i)], Part.c_str(), AT_REMOVEDIR);
      ::close(fds[static_cast<size_t>(i)]);
    }
  }
  std::function<void()> Enter() const {
    const std::string start = root_ + "/deep";
    const std::string part = Part;
    // A single chdir with the whole path would fail for its length, so the child walks down one
    // name at a time. Steps is a static constant and needs no capture.
    return [start, part] {
      if (::chdir(start.c_str()) != 0) ::_exit(126);
      for (int i = 0; i < Steps; ++i) {
        if (::chdir(part.c_str()) != 0) ::_exit(126);
      }
    };
  }
  std::string root_;
  int bottom_ = -1;
};

TEST_F(DeepWorkingDirectory, NoCurrentDriveAndTheLogStaysInIt) {
  // This secures the premise of the test: were the path shorter, the working directory would be
  // known and the runs below would show nothing.
  ASSERT_GT((root_ + "/deep").size() + Steps * (Part.size() + 1), 4096u);
  const std::string drives = "C:=" + root_ + "/sys";
  const ChildResult rel = RunChild({"*.tmp", "/dy"}, {{"DELVO_DRIVES", drives}}, Enter());
  EXPECT_EQ(rel.ExitCode, 3) << rel.Stderr;
  EXPECT_NE(rel.Stderr.find("DELVO: cannot search \\*.tmp: the working directory is unknown (error 3)\n"),
            std::string::npos)
      << rel.Stderr;
  EXPECT_TRUE(Exists(root_ + "/sys/system.tmp"));

  // DELVO.LOG is made in the working directory itself, and nowhere else.
  const ChildResult log = RunChild({"c:\\*.tmp", "/l"}, {{"DELVO_DRIVES", drives}}, Enter());
  // The removed directory gave error 3 for the same switch. This one still exists, so the log can
  // be created in it although its path cannot be told.
  EXPECT_EQ(log.ExitCode, 0) << log.Stderr;
  // With /l the listing goes to the log instead of standard output.
  EXPECT_EQ(log.Stdout, "");
  const int fd = ::openat(bottom_, "DELVO.LOG", O_RDONLY);
  ASSERT_GE(fd, 0) << "no DELVO.LOG in the working directory";
  char buf[4096];
  const ssize_t n = ::read(fd, buf, sizeof buf);
  ::close(fd);
  // A failed read returns -1 and is taken as an empty text, so the check below fails with a
  // message instead of using a wrong length.
  const std::string text(buf, n > 0 ? static_cast<size_t>(n) : 0);
  EXPECT_NE(text.find("system.tmp"), std::string::npos) << text;
  EXPECT_FALSE(Exists(root_ + "/sys/DELVO.LOG"));
}

// ---- Closed standard streams ---------------------------------------------

// Console text once went into the image that took descriptor 2 and broke
// its boot sector. Both images must come out clean, with only the file gone.
TEST(ClosedStandardStreams, NoImageTakesTheirPlace) {
  std::string images[2];
  std::vector<uint8_t> boot[2];
  for (int i = 0; i < 2; ++i) {
    images[i] = EmptyImage("-f 1440");
    PutFile(images[i], "/HELLO.TXT", "hello");
    PutFile(images[i], "/KEEP.TXT", "keep");
    // The first 512 bytes, the boot sector, are kept from before the run. They must be the same
    // afterwards, since erasing a file changes other parts of the volume.
    boot[i] = ReadBytes(images[i]);
    boot[i].resize(512);
  }
  // A newly opened file takes the lowest free descriptor, so with 0, 1 and 2 closed the images
  // would be the next to get them. Two images are used and /A searches both, so more than one of
  // the three numbers could be taken.
  const ChildResult r = RunChild({"hello.txt", "/A", "/DY"}, {{"DELVO_DRIVES", "C:=" + images[0] + ";D:=" + images[1]}},
                                 [] {
                                   ::close(0);
                                   ::close(1);
                                   ::close(2);
                                 });
  EXPECT_EQ(r.ExitCode, 0);
  for (int i = 0; i < 2; ++i) {
    std::vector<uint8_t> now = ReadBytes(images[i]);
    now.resize(512);
    EXPECT_EQ(now, boot[i]) << images[i];
    std::string fsck;
    EXPECT_EQ(Fsck(images[i], fsck), 0) << fsck;
    // `ok` starts as true, so the false expected after the first call must come from ReadBack. It
    // enters the second call as false and must come back true.
    bool ok = true;
    ReadBack(images[i], "/HELLO.TXT", ok);
    EXPECT_FALSE(ok) << "not erased from " << images[i];
    EXPECT_EQ(ReadBack(images[i], "/KEEP.TXT", ok), "keep");
    EXPECT_TRUE(ok);
  }
}

// The wake-up pipe once took descriptor 0, and the keyboard waited on it for ever.
TEST(ClosedStandardStreams, QuestionWithStandardInputClosedAnswersEsc) {
  const std::string tree = MakeTree({{"x.bak"}});
  const ChildResult r = RunChild({"*.bak", "/D"}, {{"DELVO_DRIVES", "C:=" + tree}}, [] { ::close(0); });
  // A keyboard wait that does not end is stopped by the alarm. ExitCode is then 142, and the
  // message gives signal 14.
  EXPECT_EQ(r.ExitCode, 0) << "ended by signal " << r.ExitCode - 128;
  EXPECT_TRUE(Exists(tree + "/x.bak"));
  EXPECT_NE(r.Stderr.find("DELETE (Y/N/Esc)? "), std::string::npos) << r.Stderr;
  EXPECT_EQ(r.Stdout.find("file(s) deleted"), std::string::npos) << r.Stdout;
}

// ---- Answers from a pipe -------------------------------------------------

struct AnswerCase {
  const char* Label;
  std::string Input;
  // The rows count on the questions being asked in the order a, b, c, so the n-th line of the
  // input belongs to the n-th file.
  std::string Erased;  // of a, b, c (in this order), the ones erased
  bool Aborted;
};

void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.Label; }

class PipedAnswers : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(PipedAnswers, OneLineAnswersOneQuestion) {
  const AnswerCase& c = GetParam();
  const std::string tree = MakeTree({{"a.bak"}, {"b.bak"}, {"c.bak"}, {"keep.txt"}});
  const BinaryResult r = RunBinary({{"*.bak", "/d"}, {{"DELVO_DRIVES", "C:=" + tree}}, tree, c.Input});
  EXPECT_EQ(r.ExitCode, 0) << r.Stderr;
  std::string erased;
  for (const char* name : {"a", "b", "c"}) {
    if (!Exists(tree + "/" + name + ".bak")) erased += name;
  }
  EXPECT_EQ(erased, c.Erased) << r.Stderr;
  EXPECT_EQ(r.Stderr.find("Aborted") != std::string::npos, c.Aborted) << r.Stderr;
  EXPECT_TRUE(Exists(tree + "/keep.txt"));
}

// Only the first byte of a line counts and the rest is dropped: "yes please", "no thanks", "YES"
// erase a and c. An empty line keeps the file and goes on, while the end of the input acts as Esc
// and aborts. In "n\ny" the last line still counts without its line end: a is kept, b is erased,
// and the question for c meets the end.
INSTANTIATE_TEST_SUITE_P(
    Inputs, PipedAnswers,
    ::testing::Values(AnswerCase{"Yes", "y\ny\ny\ny\ny\ny\n", "abc", false},
                      AnswerCase{"NoYesNo", "n\ny\nn\n", "b", false},
                      AnswerCase{"FirstByteOfEachLine", "yes please\nno thanks\nYES\n", "ac", false},
                      AnswerCase{"EmptyLineIsEnter", "\ny\n\n", "b", false},
                      AnswerCase{"CrLfLines", "y\r\nn\r\ny\r\n", "ac", false},
                      AnswerCase{"EndOfInputIsEsc", "y\n", "a", true},
                      AnswerCase{"LastLineWithoutItsEnd", "n\ny", "b", true},
                      AnswerCase{"NoInput", "", "", true},
                      AnswerCase{"EscSentAheadEndsTheRun", "\x1b\ny\ny\ny\n", "", true},
                      AnswerCase{"EscAfterAnAnswer", "y\n\x1b\ny\ny\n", "a", true},
                      AnswerCase{"LineBeginningWithEsc", "n\n\x1b[A\ny\n", "", true}),
    [](const auto& row) { return std::string(row.param.Label); });

// The read-only question takes a line of its own.
TEST(PipedAnswers, ReadOnlyQuestionTakesTheNextLine) {
  const std::string tree = MakeTree({{"a.bak", -1, 0, true}, {"b.bak"}});
  // The first line agrees to erase a.bak, the second declines the extra question about its
  // read-only attribute, the third erases b.bak. If the extra question took no line, "n" would go
  // to b.bak and it would survive.
  const BinaryResult r = RunBinary({{"*.bak", "/d"}, {{"DELVO_DRIVES", "C:=" + tree}}, tree, "y\nn\ny\n"});
  EXPECT_EQ(r.ExitCode, 0) << r.Stderr;
  EXPECT_TRUE(Exists(tree + "/a.bak"));
  EXPECT_FALSE(Exists(tree + "/b.bak"));
}

// ---- DELVO.LOG -------------------------------------------------------------

TEST(LogFile, LinkNamedDelvoLogEndsWith5AndItsTargetIsUntouched) {
  // Both kinds of link are tried, because following them does different harm: an existing target
  // would be overwritten, while a dangling one would let the log be created under the name "made".
  for (const bool dangling : {false, true}) {
    const std::string tree = MakeTree({{"a.txt"}, {"victim", -1, 0, false, "precious"}});
    ASSERT_EQ(::symlink(dangling ? "made" : "victim", (tree + "/DELVO.LOG").c_str()), 0);
    const BinaryResult r = RunBinary({{"c:*.*", "/L"}, {{"DELVO_DRIVES", "C:=" + tree}}, tree});
    EXPECT_EQ(r.ExitCode, 5) << r.Stderr;
    EXPECT_EQ(ReadFile(tree + "/victim"), "precious");
    EXPECT_FALSE(Exists(tree + "/made"));
    const std::string line = "DELVO: cannot create DELVO.LOG: it is a symbolic link (error 5)\n";
    ASSERT_GE(r.Stderr.size(), line.size()) << r.Stderr;
    EXPECT_EQ(r.Stderr.substr(r.Stderr.size() - line.size()), line);
  }
}

TEST(LogFile, LongerLogAlreadyThereIsEmptiedFirst) {
  // The old log is far longer than the new listing. Without emptying it first, the tail of "z"
  // would remain behind the new text, which the exact comparison below would show.
  const std::string tree = MakeTree({{"a.txt"}, {"DELVO.LOG", -1, 0, false, std::string(10000, 'z')}});
  const BinaryResult r = RunBinary({{"c:\\*.txt", "/L"}, {{"DELVO_DRIVES", "C:=" + tree}}, tree});
  EXPECT_EQ(r.ExitCode, 0) << r.Stderr;
  EXPECT_EQ(ReadFile(tree + "/DELVO.LOG"),
            "Searching for *.txt in c:\\\r\n\r\n"
            "       a.txt         1    a 03/07/1993     9:05  c:\\\r\n\r\n"
            "1 file(s) found occupying 1 byte(s)\r\n");
}

TEST(LogFile, FifoNamedDelvoLogIsRefusedWithoutWaiting) {
  const std::string tree = MakeTree({{"a.txt"}});
  ASSERT_EQ(::mkfifo((tree + "/DELVO.LOG").c_str(), 0644), 0);
  // Opening a FIFO for writing normally waits until a reader appears, and none does here. RunChild
  // is used for its time limit, so a waiting program would end with 142 instead of the expected 5.
  const ChildResult r = RunChild({"c:\\*.txt", "/L"}, {{"DELVO_DRIVES", "C:=" + tree}}, [tree] {
    if (::chdir(tree.c_str()) != 0) ::_exit(126);
  });
  EXPECT_EQ(r.ExitCode, 5) << r.Stderr;
  EXPECT_NE(r.Stderr.find("cannot create DELVO.LOG: not a regular file (error 5)"), std::string::npos) << r.Stderr;
}

}  // namespace
}  // namespace delvo::testing
