// Walk order, dot entries, hidden directories, missing start directories,
// case twins, long paths, big files and what the walks stat.
#include "walks/search.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/host_drive_linux.h"
#include "support/fixture.h"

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

TEST(Search, ListsPostOrderAndShowsProgressPreOrder) {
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
}

TEST(Search, DirectoriesListDotEntriesButADriveRootDoesNot) {
  const std::string root = MakeTree({{"Sub/Inner/"}, {"Sub/f"}});
  TestConsole screen;
  const RunResult r = RunInProcess({{"*.*", "/f"}, DriveFor('C', root)}, screen);
  EXPECT_EQ(r.Stdout,
            Header("*.*", "in all subdirectories") +
                "           .     <dir>      03/07/1993     9:05  \\sub\\inner\\\r\n"
                "          ..     <dir>      03/07/1993     9:05  \\sub\\inner\\\r\n"
                "           .     <dir>      03/07/1993     9:05  \\sub\\\r\n"
                "          ..     <dir>      03/07/1993     9:05  \\sub\\\r\n"
                "           f         1    a 03/07/1993     9:05  \\sub\\\r\n"
                "       inner     <dir>      03/07/1993     9:05  \\sub\\\r\n"
                "         sub     <dir>      03/07/1993     9:05  \\\r\n" +
                Totals(7, 1));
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
}

TEST(Search, VirtualFileSystemsEnumerateAsEmpty) {
  // Like an empty directory: a drive root shows nothing, a subdirectory its "." and "..".
  for (const auto& [drives, typed, found] : {std::tuple{"P:=/proc", "p:\\*.*", 0}, std::tuple{"C:=/", "c:\\proc\\*.*", 2}}) {
    TestConsole screen;
    const RunResult r = RunInProcess({{typed, "/f"}, drives, "/"}, screen);
    EXPECT_NE(r.Stdout.find("\r\n" + std::to_string(found) + " file(s) found occupying 0 byte(s)\r\n"),
              std::string::npos)
        << typed << r.Stdout;
  }
}

TEST(Search, StatsOnlyTheEntriesThatMatch) {
  std::vector<TreeEntry> tree = {{"match.txt"}, {"d1/d2/match.txt"}, {"d1/other/"}};
  for (int i = 0; i < 20; ++i) {
    tree.push_back({"skip" + std::to_string(i) + ".dat"});
    tree.push_back({"d1/d2/skip" + std::to_string(i) + ".dat"});
  }
  const std::string root = MakeTree(tree);
  StateHarness h(DriveFor('C', root), root);
  h.St.Mask = "*.txt";
  const uint64_t before = HostStatCalls();
  Search(h.St, "\\");
  EXPECT_EQ(HostStatCalls() - before, 2u);
  EXPECT_EQ(h.St.N, 2);

  // In the PATH walk too: only the match.
  const uint64_t beforePath = HostStatCalls();
  Search_Path(h.St, "C:\\D1\\D2\\");
  EXPECT_EQ(HostStatCalls() - beforePath, 1u);
  EXPECT_EQ(h.St.N, 3);
}

}  // namespace
}  // namespace delvo::testing
