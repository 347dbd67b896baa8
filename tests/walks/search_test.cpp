// Walk order, dot entries, hidden directories, missing start directories,
// case twins, long paths, big files and what the walks stat. Order is read
// through a recording mask pass; the runs' own lines where they are the point.
#include "walks/search.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <grp.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "dos/break_flag.h"
#include "dos/dos_error.h"
#include "linux/host_drive_linux.h"
#include "linux/linux_platform.h"
#include "support/fat_image.h"
#include "support/fixture.h"
#include "support/hooked_drive.h"
#include "support/shell.h"

namespace delvo::testing {
namespace {

std::string Header(const std::string& mask, const std::string& where) {
  return "Searching for " + mask + " " + where + "\r\n\r\n";
}

std::string Totals(int n, int64_t bytes) {
  return "\r\n" + std::to_string(n) + " file(s) found occupying " + std::to_string(bytes) + " byte(s)\r\n";
}

// A test screen that also keeps every progress display: the text written
// just before a ClrEol that a lone CR follows.
class ProgressScreen : public TestConsole {
 public:
  void Write(std::string_view text) override {
    if (text == "\r" && cleared_) Shown.push_back(last_);
    cleared_ = false;
    last_ = std::string(text);
    TestConsole::Write(text);
  }
  void ClrEol() override {
    cleared_ = true;
    TestConsole::ClrEol();
  }
  std::vector<std::string> Shown;

 private:
  std::string last_;
  bool cleared_ = false;
};

// A mask pass that records what a walk hands it, in order: the directory
// and the stored name of each entry, "/" after a directory.
class RecordingPass final : public MaskPass {
 public:
  explicit RecordingPass(bool directories) : directories_(directories) {}
  bool TakesDirectories(const RunState&) const override { return directories_; }
  void Take(RunState&, const SearchRec& S, const std::string& PathName, const EntryFacts&) override {
    Taken.push_back(PathName + S.Name + ((S.Attr & Directory) ? "/" : ""));
  }
  std::vector<std::string> Taken;

 private:
  bool directories_;
};

// A run state over drive table `drives`, with the progress screen as its console.
struct WalkRig {
  explicit WalkRig(const std::string& drives, const std::string& cwd = "/")
      : Files(MakeHostSetup(drives, cwd)), Bundle{Files, Screen, Screen, Args, {}}, St(Bundle) {}
  ProgressScreen Screen;
  FileServices Files;
  std::vector<std::string> Args;
  Platform Bundle;
  RunState St;
};

TEST(Search, HandsOverPostOrderAndShowsProgressPreOrder) {
  const std::string root = MakeTree({{"A/A1/x.txt"}, {"A/y.txt"}, {"B/z.txt"}, {"w.txt"}, {"B/skip.doc"}, {"C/"}});
  WalkRig rig(DriveFor('X', root));
  rig.St.Mask = "*.txt";
  RecordingPass pass(false);
  Search(rig.St, "x:\\", pass);
  EXPECT_EQ(pass.Taken,
            (std::vector<std::string>{"x:\\a\\a1\\x.txt", "x:\\a\\y.txt", "x:\\b\\z.txt", "x:\\w.txt"}));
  EXPECT_EQ(rig.Screen.Shown,
            (std::vector<std::string>{"x:\\", "x:\\a\\", "x:\\a\\a1\\", "x:\\b\\", "x:\\c\\"}));
}

// The same walk, as the listing run writes it.
TEST(Search, ListingRunWritesPostOrderAndClearsTheLastProgress) {
  const std::string root = MakeTree({{"A/A1/x.txt"}, {"A/y.txt"}, {"B/z.txt"}, {"w.txt"}, {"B/skip.doc"}, {"C/"}});
  ProgressScreen screen;
  const RunResult r = RunInProcess({{"x:\\*.txt"}, DriveFor('X', root)}, screen);
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_EQ(r.Stdout,
            "Searching for *.txt in x:\\\r\n"
            "\r\n"
            "       x.txt         1    a 03/07/1993     9:05  x:\\a\\a1\\\r\n"
            "       y.txt         1    a 03/07/1993     9:05  x:\\a\\\r\n"
            "       z.txt         1    a 03/07/1993     9:05  x:\\b\\\r\n"
            "       w.txt         1    a 03/07/1993     9:05  x:\\\r\n"
            "\r\n"
            "4 file(s) found occupying 4 byte(s)\r\n");
  EXPECT_EQ(screen.Shown,
            (std::vector<std::string>{"x:\\", "x:\\a\\", "x:\\a\\a1\\", "x:\\b\\", "x:\\c\\"}));
  // The last progress display is cleared: the row below the header's empty line is blank.
  EXPECT_EQ(screen.Text(), "\nDELVO  Ver. 1.87\nEnv. Variable Not Set");
}

TEST(Search_Path, ShowsEachDirectoryAlsoOneThatDoesNotExist) {
  const std::string root = MakeTree({{"bin/a.exe"}, {"bin/sub/b.exe"}});
  ProgressScreen screen;
  const RunResult r =
      RunInProcess({{"*.exe", "/p"}, DriveFor('C', root), "", {{"PATH", "C:\\NOWHERE;C:\\Bin"}}}, screen);
  EXPECT_EQ(screen.Shown, (std::vector<std::string>{"c:\\nowhere\\", "c:\\bin\\"}));
  EXPECT_EQ(r.Stdout, Header("*.exe", "in the PATH environment variable") +
                          "       a.exe         1    a 03/07/1993     9:05  c:\\bin\\\r\n" + Totals(1, 1));
  // PATH often names directories that are not there: nothing is said of them.
  EXPECT_TRUE(r.Notices.empty());
}

TEST(Search, DirectoriesHandOverDotEntriesButADriveRootDoesNot) {
  const std::string root = MakeTree({{"Sub/Inner/"}, {"Sub/f"}});
  WalkRig rig(DriveFor('C', root), root);
  rig.St.Mask = "*.*";
  RecordingPass pass(true);
  Search(rig.St, "\\", pass);
  EXPECT_EQ(pass.Taken, (std::vector<std::string>{"\\sub\\inner\\./", "\\sub\\inner\\../", "\\sub\\./",
                                                  "\\sub\\../", "\\sub\\f", "\\sub\\Inner/", "\\Sub/"}));
}

TEST(Search, DotEntriesMatchOnlyMasksOfWildcards) {
  const std::string root = MakeTree({{"Sub/f.c"}});
  TestConsole screen;
  const RunResult r = RunInProcess({{"\\sub\\?*.c", "/f"}, DriveFor('C', root)}, screen);
  EXPECT_EQ(r.Stdout, Header("?*.c", "in \\sub\\") +
                          "         f.c         1    a 03/07/1993     9:05  \\sub\\\r\n" + Totals(1, 1));
}

TEST(Search, HiddenDirectoryIsWalkedAndItsFilesListed) {
  const std::string root = MakeTree({{".git/config"}, {".git/objects/pack"}, {".profile"}});
  TestConsole screen;
  const RunResult r = RunInProcess({{"*.*"}, DriveFor('C', root)}, screen);
  EXPECT_EQ(r.Stdout, Header("*.*", "in all subdirectories") +
                          "        pack         1    a 03/07/1993     9:05  \\.git\\objects\\\r\n"
                          "      config         1    a 03/07/1993     9:05  \\.git\\\r\n"
                          "    .profile         1  h a 03/07/1993     9:05  \\\r\n" +
                          Totals(3, 3));
}

// A start directory or drive that is not there ends the run before the
// header, with a report that names it; once it was an empty listing.
TEST(Search, MissingStartDirectoryEndsTheRunNamingIt) {
  const std::string root = MakeTree({{"a.txt"}});
  const struct {
    const char* Typed;
    int Code;
    const char* Report;
  } cases[] = {{"\\nowhere\\*.txt", 3, "cannot search \\nowhere\\: path not found (error 3)"},
               {"q:\\*.txt", 15, "invalid drive Q:"},
               {"a.txt\\*.*", 3, "cannot search a.txt\\: path not found (error 3)"}};
  for (const auto& c : cases) {
    TestConsole screen;
    const RunResult r = RunInProcess({{c.Typed}, DriveFor('C', root)}, screen);
    EXPECT_EQ(r.ExitCode, c.Code) << c.Typed;
    EXPECT_EQ(r.Report, c.Report) << c.Typed;
    EXPECT_EQ(r.Stdout, "") << c.Typed;
    EXPECT_EQ(screen.Text(), "\nDELVO  Ver. 1.87\nEnv. Variable Not Set") << c.Typed;
  }
}

TEST(Search, CaseTwinsAreEachListedOnceAndEachWalkedOnce) {
  const std::string root = MakeTree({{"Src/one.c", 1}, {"src/two.c", 2}, {"A.TXT", 3}, {"a.txt", 4}});
  TestConsole screen;
  const RunResult r = RunInProcess({{"*.*", "/C"}, DriveFor('C', root)}, screen);
  EXPECT_EQ(r.Stdout, Header("*.*", "in all subdirectories") +
                          "       ONE.C         1    A 03/07/1993     9:05  \\SRC\\\r\n"
                          "       TWO.C         2    A 03/07/1993     9:05  \\SRC\\\r\n"
                          "       A.TXT         3    A 03/07/1993     9:05  \\\r\n"
                          "       A.TXT         4    A 03/07/1993     9:05  \\\r\n" +
                          Totals(4, 10));
}

TEST(Search, TypedSpellingWinsOverItsCaseTwin) {
  const std::string root = MakeTree({{"Src/one.c", 1}, {"src/two.c", 2}});
  for (const auto& [typed, size] : {std::pair{"Src\\*.c", "1"}, std::pair{"src\\*.c", "2"}}) {
    TestConsole screen;
    const RunResult r = RunInProcess({{typed}, DriveFor('C', root)}, screen);
    EXPECT_NE(r.Stdout.find(std::string("         ") + size + "    a"), std::string::npos) << r.Stdout;
    EXPECT_NE(r.Stdout.find("1 file(s) found"), std::string::npos) << r.Stdout;
  }
  TestConsole screen;
  const RunResult r = RunInProcess({{"*.c", "/p"}, DriveFor('C', root), "", {{"PATH", root + "/Src"}}}, screen);
  EXPECT_NE(r.Stdout.find("       one.c         1    a 03/07/1993     9:05  c:\\src\\\r\n"), std::string::npos)
      << r.Stdout;
  EXPECT_NE(r.Stdout.find("1 file(s) found"), std::string::npos) << r.Stdout;
}

TEST(Search, PathLongerThan79CharactersIsListedWhole) {
  const std::string deep = "first-level-directory/second-level-directory/third-level-directory/fourth-level/";
  const std::string root = MakeTree({{deep + "deep.txt"}});
  TestConsole screen;
  const RunResult r = RunInProcess({{"deep.txt"}, DriveFor('C', root)}, screen);
  const std::string shown =
      "\\first-level-directory\\second-level-directory\\third-level-directory\\fourth-level\\";
  ASSERT_GT(shown.size(), 79u);
  EXPECT_EQ(r.Stdout, Header("deep.txt", "in all subdirectories") +
                          "    deep.txt         1    a 03/07/1993     9:05  " + shown + "\r\n" + Totals(1, 1));
}

TEST(Search, SparseFilesOfThreeGibibytesShowTheirSizeAndA64BitTotal) {
  const int64_t size = int64_t{3} << 30;
  const std::string root = MakeTree({{"big1.img", size}, {"d/big2.img", size}});
  TestConsole screen;
  const RunResult r = RunInProcess({{"*.img"}, DriveFor('C', root)}, screen);
  EXPECT_EQ(r.Stdout, Header("*.img", "in all subdirectories") +
                          "    big2.img 3221225472    a 03/07/1993     9:05  \\d\\\r\n"
                          "    big1.img 3221225472    a 03/07/1993     9:05  \\\r\n" +
                          Totals(2, 6442450944));
}

TEST(Search, LinksAndFifosAreFilesNeverEnteredAndBackslashNamesAreLeftOut) {
  const std::string root = MakeTree({{"real/inside.txt"}, {"plain.txt"}});
  ASSERT_EQ(::symlink("real", (root + "/link").c_str()), 0);
  ASSERT_EQ(::mkfifo((root + "/pipe").c_str(), 0644), 0);
  ASSERT_EQ(::close(::open((root + "/back\\slash.txt").c_str(), O_CREAT | O_WRONLY, 0644)), 0);
  struct timespec times[2] = {{DefaultMTime, 0}, {DefaultMTime, 0}};
  ::utimensat(AT_FDCWD, (root + "/link").c_str(), times, AT_SYMLINK_NOFOLLOW);
  ::utimensat(AT_FDCWD, (root + "/pipe").c_str(), times, 0);
  TestConsole screen;
  const RunResult r = RunInProcess({{"*.*", "/f"}, DriveFor('C', root)}, screen);
  EXPECT_EQ(r.Stdout, Header("*.*", "in all subdirectories") +
                          "           .     <dir>      03/07/1993     9:05  \\real\\\r\n"
                          "          ..     <dir>      03/07/1993     9:05  \\real\\\r\n"
                          "  inside.txt         1    a 03/07/1993     9:05  \\real\\\r\n"
                          "        link         4    a 03/07/1993     9:05  \\\r\n"
                          "        pipe         0    a 03/07/1993     9:05  \\\r\n"
                          "   plain.txt         1    a 03/07/1993     9:05  \\\r\n"
                          "        real     <dir>      03/07/1993     9:05  \\\r\n" +
                          Totals(7, 6));
  EXPECT_EQ(r.Notices, std::vector<std::string>{"left out \\back\\slash.txt: the name holds \\"});
  EXPECT_EQ(r.ExitCode, 0);
}

TEST(Search, VirtualFileSystemsEnumerateAsEmpty) {
  // Like an empty directory: a drive root shows nothing, a subdirectory its "." and "..".
  // Told by the file system of the directory itself: a drive whose root lies
  // inside one too, and devtmpfs (which calls itself tmpfs) by its mount.
  const std::tuple<const char*, const char*, int> cases[] = {
      {"P:=/proc", "p:\\*.*", 0},       {"C:=/", "c:\\proc\\*.*", 2}, {"P:=/proc/self", "p:\\*.*", 0},
      {"S:=/sys/kernel", "s:\\*.*", 0}, {"C:=/", "c:\\sys\\*.*", 2}};
  for (const auto& [drives, typed, found] : cases) {
    TestConsole screen;
    const RunResult r = RunInProcess({{typed, "/f"}, drives, "/"}, screen);
    EXPECT_EQ(r.ExitCode, 0) << typed << r.Report;
    EXPECT_NE(r.Stdout.find("\r\n" + std::to_string(found) + " file(s) found occupying 0 byte(s)\r\n"),
              std::string::npos)
        << typed << r.Stdout;
  }
  for (const char* drives : {"S:=/sys", "P:=/proc/self"}) {
    TestConsole screen;
    const RunResult r = RunInProcess({{"*.*", "/k"}, drives, "/"}, screen);
    EXPECT_EQ(r.ExitCode, 0) << drives << r.Report;
    EXPECT_NE(r.Stdout.find("\r\n0 file(s) found"), std::string::npos) << drives << r.Stdout;
  }
  if (Shell("awk '$5 == \"/dev\" {print $(NF-2)}' /proc/self/mountinfo") == "devtmpfs\n") {
    TestConsole screen;
    const RunResult r = RunInProcess({{"*.*", "/f"}, "D:=/dev", "/"}, screen);
    EXPECT_NE(r.Stdout.find("\r\n0 file(s) found occupying 0 byte(s)\r\n"), std::string::npos) << r.Stdout;
  }
}

TEST(Search, StatsOnlyTheEntriesThatMatch) {
  std::vector<TreeEntry> tree = {{"match.txt"}, {"d1/d2/match.txt"}, {"d1/other/"}};
  for (int i = 0; i < 20; ++i) {
    tree.push_back({"skip" + std::to_string(i) + ".dat"});
    tree.push_back({"d1/d2/skip" + std::to_string(i) + ".dat"});
  }
  const std::string root = MakeTree(tree);
  std::vector<std::string> stats;
  DriveHooks hooks;
  hooks.OnStat = [&stats](const std::string& dir, const std::string& name) { stats.push_back(dir + "/" + name); };
  StateHarness h(HookedSetup('C', root, hooks));
  h.St.Mask = "*.txt";
  RecordingPass pass(false);
  Search(h.St, "\\", pass);
  std::sort(stats.begin(), stats.end());
  EXPECT_EQ(stats, (std::vector<std::string>{root + "/d1/d2/match.txt", root + "/match.txt"}));
  EXPECT_EQ(pass.Taken.size(), 2u);

  // In the PATH walk too: only the match.
  stats.clear();
  Search_Path(h.St, "C:\\D1\\D2\\", pass);
  EXPECT_EQ(stats, std::vector<std::string>{root + "/d1/d2/match.txt"});
  EXPECT_EQ(pass.Taken.size(), 3u);
}

// A break requested while a walk finds nothing still ends it: the
// enumeration itself looks at the break, not only the keyboard polls of
// entries that match.
TEST(Search, BreakEndsAWalkThatFindsNothing) {
  std::vector<TreeEntry> tree;
  for (int i = 10; i < 50; ++i) tree.push_back({"d" + std::to_string(i) + "/f.txt"});
  const std::string root = std::filesystem::canonical(MakeTree(tree)).string();
  struct Clear {
    ~Clear() { ClearBreak(); }
  } clear;
  for (const char* mode : {"", "/dy"}) {
    int opened = 0;
    DriveHooks hooks;
    hooks.BeforeOpenSub = [&opened](const std::string&, const std::string&) {
      if (++opened == 5) RequestBreak();
    };
    TestConsole screen;
    std::vector<std::string> args = {"x:\\*.zzz"};
    if (*mode != 0) args.push_back(mode);
    const RunResult r = RunHooked(root, hooks, args, screen);
    ClearBreak();
    EXPECT_EQ(r.ExitCode, 255) << mode;
    EXPECT_EQ(opened, 5) << mode << ": the walk went on after the break";
  }
}

// Removes a tree too deep for paths, relative to each directory's parent.
void RemoveDeep(int parent, const std::string& name) {
  const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  if (fd >= 0) {
    ::unlinkat(fd, "f.txt", 0);
    RemoveDeep(fd, std::string(200, 'd'));
    ::close(fd);
  }
  ::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
}

// Directories are opened from their parent: a path longer than the host's
// 4095 bytes is walked, listed whole, and its files erased.
TEST(Search, PathsDeeperThan4095BytesAreWalkedListedAndErased) {
  const std::string root = NewScratchDir();
  const std::string level(200, 'd');
  std::vector<int> fds = {::open(root.c_str(), O_RDONLY | O_DIRECTORY)};
  for (int depth = 1; depth <= 30; ++depth) {
    ASSERT_EQ(::mkdirat(fds.back(), level.c_str(), 0755), 0) << depth;
    fds.push_back(::openat(fds.back(), level.c_str(), O_RDONLY | O_DIRECTORY));
    ASSERT_GE(fds.back(), 0) << depth;
    if (depth % 10 == 0 || depth == 5) {
      ASSERT_EQ(::close(::openat(fds.back(), "f.txt", O_CREAT | O_WRONLY, 0644)), 0);
    }
  }
  for (int fd : fds) ::close(fd);
  std::string deepest = "\\";
  for (int depth = 1; depth <= 30; ++depth) deepest += level + "\\";
  ASSERT_GT(deepest.size(), 6000u);

  TestConsole screen;
  const RunResult r = RunInProcess({{"*.txt"}, DriveFor('C', root)}, screen);
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_NE(r.Stdout.find("\r\n4 file(s) found occupying 0 byte(s)\r\n"), std::string::npos) << r.Stdout.size();
  EXPECT_NE(r.Stdout.find("       f.txt         0    a "), std::string::npos);
  EXPECT_NE(r.Stdout.find("  " + deepest + "\r\n"), std::string::npos) << "the deepest path, whole";
  EXPECT_TRUE(r.Notices.empty());

  TestConsole screen2;
  const RunResult erased = RunInProcess({{"*.txt", "/dy"}, DriveFor('C', root)}, screen2);
  EXPECT_EQ(erased.ExitCode, 0) << erased.Report;
  EXPECT_NE(erased.Stdout.find("\r\n4 file(s) deleted for 0 total byte(s)\r\n"), std::string::npos);
  const int top = ::open(root.c_str(), O_RDONLY | O_DIRECTORY);
  RemoveDeep(top, level);
  ::close(top);
}

// A directory that cannot be read answers a read error through its handle;
// both walks say it, and go on.
TEST(Search, FailedDirectoryReadIsSaidAndTheRunGoesOn) {
  const std::string root = std::filesystem::canonical(MakeTree({{"a/x.txt"}, {"b/y.txt"}})).string();
  DriveHooks hooks;
  hooks.ReadError = [&root](const std::string& dir) { return dir == root + "/a" ? 100 : 0; };
  for (const char* mode : {"", "/dy"}) {
    TestConsole screen;
    std::vector<std::string> args = {"x:\\*.txt"};
    if (*mode != 0) args.push_back(mode);
    const RunResult r = RunHooked(root, hooks, args, screen);
    EXPECT_EQ(r.ExitCode, 0) << mode;
    EXPECT_EQ(r.Notices, std::vector<std::string>{"cannot read x:\\a\\: disk read error"}) << mode;
    EXPECT_NE(r.Stdout.find("y.txt"), std::string::npos) << r.Stdout;
  }
}

// Runs the built binary as the unprivileged user (uid 65534) in `dir`.
BinaryResult RunAsNobody(const std::string& binary, const std::string& dir, const std::vector<std::string>& args) {
  return RunBinary({.Args = args, .Env = {{"DELVO_DRIVES", "C:=" + dir}}, .Cwd = dir, .Binary = binary, .AsNobody = true});
}

// Directories that the user may not read or enter, for real: each is said
// once on standard error, the rest of the tree is listed (and erased), and
// the exit code stays 0.
TEST(Search, DirectoriesThatCannotBeReadOrEnteredAreSaid) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make directories another user cannot read";
  const OpenScratchDir scratch;
  const std::string& top = scratch.Path();
  const std::string tree = top + "/tree";
  for (const char* d : {"", "/secret", "/noexec", "/noexec/inner", "/open"}) ASSERT_EQ(::mkdir((tree + d).c_str(), 0755), 0);
  for (const char* f : {"/secret/a.txt", "/noexec/b.txt", "/noexec/c.txt", "/noexec/inner/g.txt", "/open/d.txt", "/e.txt"}) {
    std::ofstream(tree + f) << "x";
  }
  // The user owns the tree and open/, so that the deleting run may erase there.
  ASSERT_EQ(::chown(tree.c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chown((tree + "/open").c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chmod((tree + "/secret").c_str(), 0700), 0);  // neither read nor entered
  ASSERT_EQ(::chmod((tree + "/noexec").c_str(), 0444), 0);  // names read, nothing looked up or entered
  const std::string binary = top + "/delvo";
  std::filesystem::copy_file(DELVO_BINARY, binary);
  ASSERT_EQ(::chmod(binary.c_str(), 0755), 0);
  // In walk order: a subdirectory that cannot be entered as it is met, a
  // directory whose entries cannot be looked up after its mask pass.
  const std::string said[] = {"DELVO: cannot read \\noexec\\inner\\: access denied\n",
                              "DELVO: cannot read \\noexec\\: access denied\n",
                              "DELVO: cannot read \\secret\\: access denied\n"};
  const auto saysInOrder = [&said](const std::string& err) {
    size_t at = 0;
    for (const std::string& line : said) {
      at = err.find(line, at);
      if (at == std::string::npos) return false;
    }
    return true;
  };

  const BinaryResult listed = RunAsNobody(binary, tree, {"*.txt"});
  EXPECT_EQ(listed.ExitCode, 0) << listed.Stderr;
  EXPECT_TRUE(saysInOrder(listed.Stderr)) << listed.Stderr;
  EXPECT_EQ(Count(listed.Stderr, "DELVO: "), 3u) << listed.Stderr;
  EXPECT_NE(listed.Stdout.find("d.txt"), std::string::npos) << listed.Stdout;
  EXPECT_NE(listed.Stdout.find("\r\n2 file(s) found"), std::string::npos) << listed.Stdout;

  const BinaryResult erased = RunAsNobody(binary, tree, {"*.txt", "/dy"});
  EXPECT_EQ(erased.ExitCode, 0) << erased.Stderr;
  EXPECT_TRUE(saysInOrder(erased.Stderr)) << erased.Stderr;
  EXPECT_EQ(Count(erased.Stderr, "DELVO: "), 3u) << erased.Stderr;
  EXPECT_NE(erased.Stdout.find("\r\n2 file(s) deleted"), std::string::npos) << erased.Stdout;
  EXPECT_FALSE(Exists(tree + "/open/d.txt"));
  EXPECT_TRUE(Exists(tree + "/noexec/b.txt"));
  ::chmod((tree + "/noexec").c_str(), 0755);
  ::chmod((tree + "/secret").c_str(), 0755);
}

// Directories of PATH and start directories that are there but cannot be
// read, on a damaged FAT image: each is said once and the run goes on; a
// PATH directory that is not there is not said.
TEST(Search, UnreadableStartAndPathDirectoriesOnAFatImageAreSaid) {
  const std::string image = FixtureImage(16);
  std::vector<uint8_t> bytes = ReadBytes(image);
  const std::string many = "MANY       ";
  const size_t at = static_cast<size_t>(std::search(bytes.begin(), bytes.end(), many.begin(), many.end()) - bytes.begin());
  ASSERT_LT(at, bytes.size());
  bytes[at + 26] = bytes[at + 27] = 0;  // a subdirectory without a cluster
  WriteBytes(image, bytes);
  const std::string said = "cannot read a:\\many\\: disk read error";
  const std::string bigDat = "     big.dat      5000    a 05/05/2005     5:05  a:\\dir1\\sub2\\deep3\\\r\n";

  TestConsole screen;
  const RunResult path = RunInProcess(
      {{"*.dat", "/p"}, "A:=" + image, "/", {{"PATH", "A:\\MANY;A:\\NONE;A:\\DIR1\\SUB2\\DEEP3;A:\\MANY\\BIN"}}}, screen);
  EXPECT_EQ(path.ExitCode, 0) << path.Report;
  // The one behind it cannot be told to be there or not: said too.
  EXPECT_EQ(path.Notices, (std::vector<std::string>{said, "cannot read a:\\many\\bin\\: disk read error"}));
  EXPECT_EQ(path.Stdout, Header("*.dat", "in the PATH environment variable") + bigDat + Totals(1, 5000));

  for (const char* mode : {"", "/dy"}) {
    TestConsole screen2;
    std::vector<std::string> args = {"a:\\many\\*.*"};
    if (*mode != 0) args.push_back(mode);
    const RunResult start = RunInProcess({args, "A:=" + image, "/"}, screen2);
    EXPECT_EQ(start.ExitCode, 0) << start.Report;
    EXPECT_EQ(start.Notices, std::vector<std::string>{said}) << mode;
    EXPECT_NE(start.Stdout.find("Searching for *.* in a:\\many\\\r\n"), std::string::npos) << start.Stdout;
  }
  // Below it, whether the start is there cannot be told: the run ends, saying why.
  TestConsole screen3;
  const RunResult below = RunInProcess({{"a:\\many\\bin\\*.*"}, "A:=" + image, "/"}, screen3);
  EXPECT_EQ(below.ExitCode, DiskReadError);
  EXPECT_EQ(below.Report, "cannot search a:\\many\\bin\\: disk read error (error 100)");
  EXPECT_EQ(below.Stdout, "");
  EXPECT_TRUE(ReadBytes(image) == bytes);
}

// The same for real, as a user who may not read: a PATH directory or start
// directory that the user may not open is said once, the rest is searched,
// and the exit code stays 0; a start directory below one ends the run with
// access denied, not "path not found".
TEST(Search, StartAndPathDirectoriesTheUserMayNotReadAreSaid) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make directories another user cannot read";
  const OpenScratchDir scratch;
  const std::string& top = scratch.Path();
  const std::string tree = top + "/tree";
  for (const char* d : {"", "/locked", "/locked/bin", "/open"}) ASSERT_EQ(::mkdir((tree + d).c_str(), 0755), 0);
  for (const char* f : {"/locked/a.exe", "/locked/bin/b.exe", "/open/c.exe"}) std::ofstream(tree + f) << "x";
  ASSERT_EQ(::chmod((tree + "/locked").c_str(), 0), 0);
  const std::string binary = top + "/delvo";
  std::filesystem::copy_file(DELVO_BINARY, binary);
  ASSERT_EQ(::chmod(binary.c_str(), 0755), 0);
  auto run = [&](const std::vector<std::string>& args, const std::string& pathEnv) {
    return RunBinary({.Args = args,
                      .Env = {{"DELVO_DRIVES", "C:=" + tree}, {"PATH", pathEnv}},
                      .Cwd = tree,
                      .Binary = binary,
                      .AsNobody = true});
  };

  const BinaryResult path =
      run({"*.exe", "/p"}, tree + "/locked:" + tree + "/missing:" + tree + "/open:" + tree + "/locked/bin");
  EXPECT_EQ(path.ExitCode, 0) << path.Stderr;
  EXPECT_NE(path.Stderr.find("DELVO: cannot read c:\\locked\\: access denied\n"), std::string::npos) << path.Stderr;
  EXPECT_NE(path.Stderr.find("DELVO: cannot read c:\\locked\\bin\\: access denied\n"), std::string::npos)
      << path.Stderr;
  EXPECT_EQ(Count(path.Stderr, "DELVO: "), 2u) << path.Stderr;
  EXPECT_NE(path.Stdout.find("       c.exe         1    a "), std::string::npos) << path.Stdout;
  EXPECT_NE(path.Stdout.find("\r\n1 file(s) found"), std::string::npos) << path.Stdout;

  for (const char* mode : {"/f", "/dy"}) {
    const BinaryResult start = run({"\\locked\\*.exe", mode}, "/usr/bin:/bin");
    EXPECT_EQ(start.ExitCode, 0) << start.Stderr;
    EXPECT_NE(start.Stderr.find("DELVO: cannot read \\locked\\: access denied\n"), std::string::npos) << start.Stderr;
    EXPECT_EQ(Count(start.Stderr, "DELVO: "), 1u) << start.Stderr;
    EXPECT_NE(start.Stdout.find("Searching for *.exe in \\locked\\\r\n"), std::string::npos) << start.Stdout;
  }
  const BinaryResult below = run({"\\locked\\bin\\*.exe"}, "/usr/bin:/bin");
  EXPECT_EQ(below.ExitCode, 5) << below.Stderr;
  EXPECT_NE(below.Stderr.find("DELVO: cannot search \\locked\\bin\\: access denied (error 5)"), std::string::npos)
      << below.Stderr;
  EXPECT_EQ(below.Stdout, "");
  // A drive whose root the user may not read: said by /A, which goes on to the next.
  const BinaryResult all = RunBinary({.Args = {"*.exe", "/a"},
                                      .Env = {{"DELVO_DRIVES", "C:=" + tree + "/locked;D:=" + tree + "/open"}},
                                      .Cwd = tree,
                                      .Binary = binary,
                                      .AsNobody = true});
  EXPECT_EQ(all.ExitCode, 0) << all.Stderr;
  EXPECT_NE(all.Stderr.find("DELVO: cannot read c:\\: access denied"), std::string::npos) << all.Stderr;
  EXPECT_EQ(Count(all.Stderr, "DELVO: "), 1u) << all.Stderr;
  EXPECT_NE(all.Stdout.find("       c.exe         1    a "), std::string::npos) << all.Stdout;
  ::chmod((tree + "/locked").c_str(), 0755);
  EXPECT_TRUE(Exists(tree + "/locked/a.exe"));
  EXPECT_TRUE(Exists(tree + "/locked/bin/b.exe"));
}

}  // namespace
}  // namespace delvo::testing
