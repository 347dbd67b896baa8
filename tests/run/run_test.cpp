// The run sequence: file specification, header, sink, modes and totals.
#include "run/run.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "run/options.h"
#include "support/fat_image.h"
#include "support/fixture.h"
#include "support/shell.h"
#include "support/test_names.h"

namespace delvo::testing {
namespace {

// One row of the table: the words of a command line and what the state must hold once they are
// parsed and normalised. Dir and Mask are what the search uses, Header is what the user reads, so
// the two may differ: an escape byte stays in Mask but stands as "?" in Header.
struct FileSpecCase {
  std::vector<std::string> Words;
  // Ends with a backslash in each row. Without /A or /P, a lone backslash gives "in all
  // subdirectories", and a longer text is named in the header as the only place searched.
  std::string Dir;
  // Has a dot in each row, because a missing half is filled with "*": "FOO" gives "foo.*" and
  // ".profile" gives "*.profile".
  std::string Mask;
  std::string Header;
};

void PrintTo(const FileSpecCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.Words); }

class FileSpecification : public ::testing::TestWithParam<FileSpecCase> {};

// Calls the three steps directly on a bare state, with no tree and no run, so a failure here
// points at the splitting and not at the search.
TEST_P(FileSpecification, GivesDirMaskAndHeader) {
  const FileSpecCase& c = GetParam();
  StateHarness h;
  // The switches have to be parsed before the specification is normalised, since they change its
  // outcome: /C standing after the file name still turns it to upper case.
  h.St.Opt = ParseOptions(c.Words, "");
  NormaliseSpecification(h.St);
  EXPECT_EQ(h.St.Dir, c.Dir);
  EXPECT_EQ(h.St.Mask, c.Mask);
  EXPECT_EQ(HeaderLine(h.St), c.Header);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FileSpecification,
    ::testing::Values(
        FileSpecCase{{"*.EXE"}, "\\", "*.exe", "Searching for *.exe in all subdirectories"},
        FileSpecCase{{"C:\\DOS\\"}, "c:\\dos\\", "*.*", "Searching for *.* in c:\\dos\\"},
        FileSpecCase{{"C:\\DOS"}, "c:\\", "dos.*", "Searching for dos.* in c:\\"},
        FileSpecCase{{"C:*.BAT"}, "c:\\", "*.bat", "Searching for *.bat in c:\\"},
        FileSpecCase{{"..\\*.TXT"}, "..\\", "*.txt", "Searching for *.txt in ..\\"},
        FileSpecCase{{"README."}, "\\", "readme.*", "Searching for readme.* in all subdirectories"},
        FileSpecCase{{"FOO"}, "\\", "foo.*", "Searching for foo.* in all subdirectories"},
        // The file specification is never cut: a cut mask selects other files.
        FileSpecCase{{"LONGFILENAME.TEXT"}, "\\", "longfilename.text",
                     "Searching for longfilename.text in all subdirectories"},
        FileSpecCase{{"*.html"}, "\\", "*.html", "Searching for *.html in all subdirectories"},
        FileSpecCase{{"\\"}, "\\", "*.*", "Searching for *.* in all subdirectories"},
        FileSpecCase{{"D:"}, "d:\\", "*.*", "Searching for *.* in d:\\"},
        FileSpecCase{{".profile"}, "\\", "*.profile", "Searching for *.profile in all subdirectories"},
        // /C upper-cases the file specification before it is split.
        FileSpecCase{{"c:\\dos\\*.exe", "/C"}, "C:\\DOS\\", "*.EXE", "Searching for *.EXE in C:\\DOS\\"},
        FileSpecCase{{"*.EXE", "/A", "/C"}, "\\", "*.EXE", "Searching for *.EXE on all hard drives"},
        FileSpecCase{{"c:\\dos\\x.c", "/a"}, "c:\\dos\\", "x.c", "Searching for x.c on all hard drives"},
        FileSpecCase{{"c:\\dos\\x.c", "-p"}, "c:\\dos\\", "x.c", "Searching for x.c in the PATH environment variable"},
        // Control characters are kept for the search and shown as "?".
        FileSpecCase{{"c:\\d\x1b]0;x\a\\*.t\x1bt"}, "c:\\d\x1b]0;x\a\\", "*.t\x1bt",
                     "Searching for *.t?t in c:\\d?]0;x?\\"},
        // The directory part is never cut either.
        FileSpecCase{{"c:\\a-directory-name-that-is-long\\another-long-directory-name\\third-directory-name\\file.txt"},
                 "c:\\a-directory-name-that-is-long\\another-long-directory-name\\third-directory-name\\", "file.txt",
                 "Searching for file.txt in "
                 "c:\\a-directory-name-that-is-long\\another-long-directory-name\\third-directory-name\\"}),
    [](const ::testing::TestParamInfo<FileSpecCase>& row) { return SpeltWords(row.param.Words); });

// Both halves are longer than the 8 and 3 characters of a DOS name and still come back whole, the
// extension with its dot.
TEST(FSplit, KeepsNameAndExtensionWhole) {
  std::string dir, name, ext;
  FSplit("x:\\d\\éééééééééé.ñññññ", dir, name, ext);
  EXPECT_EQ(dir, "x:\\d\\");
  EXPECT_EQ(name, "éééééééééé");
  EXPECT_EQ(ext, ".ñññññ");
  // The same three strings are used again, so this also shows that dir is emptied when the path
  // has no directory. The name ends at the first dot, not the last: "a" and ".b.c".
  FSplit("a.b.c", dir, name, ext);
  EXPECT_EQ(dir, "");
  EXPECT_EQ(name, "a");
  EXPECT_EQ(ext, ".b.c");
}

// A long name typed erases that file and no other whose name begins alike.
TEST(RunSequence, LongNameTypedErasesThatFileOnly) {
  // Both lists are created in the tree. After the run the files of Erased must be gone and those
  // of Kept still there.
  struct Case {
    const char* FileSpec;
    std::vector<std::string> Erased;
    // Names that a cut to 8 and 3 characters, or a match on the beginning alone, would confuse
    // with the mask: "importan.txt" is the long name cut to eight, "page.htm" is "page.html" with
    // its extension cut to three.
    std::vector<std::string> Kept;
  };
  const Case cases[] = {
      {"t:important_document.txt", {"important_document.txt"}, {"importan.txt", "important_document.txt.old"}},
      {"t:*.html", {"page.html", "sub/index.html"}, {"page.htm", "sub/index.htm", "page.htmlx"}},
  };
  for (const Case& c : cases) {
    std::vector<TreeEntry> tree;
    for (const std::string& f : c.Erased) tree.push_back({f});
    for (const std::string& f : c.Kept) tree.push_back({f});
    // Each case gets a tree of its own, so the files one case keeps cannot be counted in the next.
    const std::string root = MakeTree(tree);
    TestConsole screen;
    // /DY erases without a question, so the console needs no keys prepared.
    const RunResult r = RunInProcess({{c.FileSpec, "/DY"}, DriveFor('T', root)}, screen);
    EXPECT_EQ(r.ExitCode, 0) << c.FileSpec;
    for (const std::string& f : c.Erased) EXPECT_FALSE(Exists(root + "/" + f)) << c.FileSpec << ": " << f << " kept";
    for (const std::string& f : c.Kept) EXPECT_TRUE(Exists(root + "/" + f)) << c.FileSpec << ": " << f << " erased";
    // The number reported must agree with the files really gone: two for *.html, one of them in a
    // subdirectory.
    EXPECT_NE(r.Stdout.find(std::to_string(c.Erased.size()) + " file(s) deleted"), std::string::npos) << r.Stdout;
  }
}

// The closing lines of a listing. They begin with a line end of their own, which makes the empty
// line after the last entry; Totals(2, 15) gives that empty line and then "2 file(s) found
// occupying 15 byte(s)".
std::string Totals(int n, int64_t bytes) {
  return "\r\n" + std::to_string(n) + " file(s) found occupying " + std::to_string(bytes) + " byte(s)\r\n";
}

TEST(RunSequence, ArchiveSwitchAddsItsHeaderLine) {
  const std::string root = MakeTree({{"a.txt"}});
  TestConsole screen;
  const RunResult r = RunInProcess({{"*.txt", "/z"}, DriveFor('C', root)}, screen);
  // The whole output is compared, so the order counts too: the archive line comes directly after
  // the search line, and the empty line follows both. The file is listed because it carries the
  // attribute "a".
  EXPECT_EQ(r.Stdout,
            "Searching for *.txt in all subdirectories\r\n"
            "Searching for set archive bit\r\n"
            "\r\n"
            "       a.txt         1    a 03/07/1993     9:05  \\\r\n" +
                Totals(1, 1));
}

// Guards against state that outlives a run. A switch left over from the first run would show in
// the plain one, and anything left by the plain one would make the third differ from the first.
TEST(RunSequence, ManyRunsInOneProcessStartFresh) {
  const std::string root = MakeTree({{"Sub/b.txt", 10}, {"a.txt", 5}});
  const std::string drives = DriveFor('C', root);
  // Each call has a new console, so the runs share only the process and the tree.
  const auto run = [&](std::vector<std::string> args) {
    TestConsole screen;
    return RunInProcess({std::move(args), drives}, screen);
  };
  const RunResult first = run({"*.*", "/C", "/F", "/B"});
  const RunResult plain = run({"*.*"});
  const RunResult again = run({"*.*", "/C", "/F", "/B"});
  EXPECT_EQ(first.Stdout, again.Stdout);
  EXPECT_EQ(plain.Stdout,
            "Searching for *.* in all subdirectories\r\n\r\n"
            "       b.txt        10    a 03/07/1993     9:05  \\sub\\\r\n"
            "       a.txt         5    a 03/07/1993     9:05  \\\r\n" +
                Totals(2, 15));
  EXPECT_NE(first.Stdout.find("       A.TXT"), std::string::npos);
  // The five are the directory, its "." and "..", b.txt and a.txt. Directories add no bytes, so
  // the sum stays 15.
  EXPECT_NE(first.Stdout.find("5 file(s) found occupying 15 byte(s)"), std::string::npos);  // with . and ..
}

TEST(RunSequence, LogFileHoldsTheListingAndTheConsoleTheNotice) {
  const std::string root = MakeTree({{"a.txt"}});
  TestConsole screen;
  const RunResult r = RunInProcess({{"*.non", "/L"}, DriveFor('C', root)}, screen);
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_EQ(r.Stdout, "");
  // Nothing matches *.non, yet header and totals are written. Two empty lines stand between them:
  // one ends the header, the other begins the totals.
  EXPECT_EQ(ReadFile(root + "/DELVO.LOG"), "Searching for *.non in all subdirectories\r\n\r\n" + Totals(0, 0));
  EXPECT_EQ(screen.Row(4), "");
  EXPECT_EQ(screen.Row(5), "Sending output to DELVO.LOG");
  // "Sending output to " is 18 characters with its last blank, so the nine of DELVO.LOG fill
  // columns 19 to 27 in white.
  EXPECT_EQ(RowColor(screen, 5, 1, 18), LightGray);
  EXPECT_EQ(RowColor(screen, 5, 19, 27), White);
  // The colour must be set back after the white name, or text written later would take it over.
  EXPECT_EQ(screen.CurrentColor(), LightGray);
}

// The log shows names and directories as the listing does: each control
// character as "?", every entry on one line; the entries themselves are
// erased by their stored names.
TEST(RunSequence, HostileNamesOnTheLog) {
  // Three kinds of difficult name: control characters in a directory and a file, a whole escape
  // sequence with a bell, and the byte 0xFF, which is no control character and must pass
  // unchanged.
  const std::string root = MakeTree({{"dir\x1b[32mGREEN/a\rb.txt"}, {"title\x1b]0;PWNED\a.txt"}, {"bad\xff.txt"}});
  TestConsole screen;
  const RunResult r = RunInProcess({{"*.txt", "/L", "/DY"}, DriveFor('C', root)}, screen);
  EXPECT_EQ(r.ExitCode, 0);
  const std::string log = ReadFile(root + "/DELVO.LOG");
  // The line ends on both sides prove that the entry fills exactly one line, although its name
  // holds a carriage return. The directory is shown in lower case, while the stored name keeps its
  // capitals.
  EXPECT_NE(log.find("\r\n     a?b.txt         1    a 03/07/1993     9:05  \\dir?[32mgreen\\\r\n"), std::string::npos)
      << log;
  EXPECT_NE(log.find("\r\n    bad\xff.txt         1    a 03/07/1993     9:05  \\\r\n"), std::string::npos) << log;
  // A name longer than the 12 columns is written whole and without blanks before it.
  EXPECT_NE(log.find("\r\ntitle?]0;pwned?.txt         1    a 03/07/1993     9:05  \\\r\n"), std::string::npos)
      << log;
  // The carriage return is left out of this search because each line of the log ends with one.
  EXPECT_EQ(log.find_first_of("\x1b\a"), std::string::npos) << log;
  EXPECT_NE(log.find("3 file(s) deleted for 3 total byte(s)"), std::string::npos) << log;
  // These are the names as stored, with control characters and capitals. Erasing by the text shown
  // would have missed them.
  EXPECT_FALSE(Exists(root + "/dir\x1b[32mGREEN/a\rb.txt"));
  EXPECT_FALSE(Exists(root + "/title\x1b]0;PWNED\a.txt"));
  EXPECT_FALSE(Exists(root + "/bad\xff.txt"));
}

TEST(RunSequence, LogFileThatCannotBeCreatedEndsWithItsNumberAfterTheNotice) {
  // The slash at the end makes DELVO.LOG a directory, so no file of that name can be created.
  const std::string root = MakeTree({{"DELVO.LOG/"}, {"a.txt"}});
  TestConsole screen;
  const RunResult r = RunInProcess({{"*.txt", "/l"}, DriveFor('C', root)}, screen);
  EXPECT_EQ(r.ExitCode, 5);
  EXPECT_NE(r.Report.find("5"), std::string::npos) << r.Report;
  EXPECT_EQ(screen.Row(5), "Sending output to DELVO.LOG");
  // The failure ends the run before the header, and the listing does not fall back to the screen.
  EXPECT_EQ(screen.Text().find("Searching"), std::string::npos);
  EXPECT_EQ(screen.CursorShape(), 0x0607);  // the shape it had before the run
  EXPECT_EQ(screen.CurrentColor(), LightGray);
}

TEST(RunSequence, AllDrivesAreSearchedFromCToZInOrder) {
  const std::string e = MakeTree({{"e.txt"}});
  const std::string c = MakeTree({{"c.txt"}, {"sub/s.txt"}});
  const std::string d = MakeTree({{"d.txt"}});
  const std::string a = MakeTree({{"a.txt"}});
  TestConsole screen;
  // A: is never searched; the directory of the file specification is ignored.
  const RunResult r = RunInProcess({{"\\sub\\*.txt", "/a"},
                                    DriveFor('E', e) + ";" + DriveFor('c', c) + ";" + DriveFor('D', d) + ";" +
                                        DriveFor('A', a) + ";Q:=" + c + "/missing"},
                                   screen);
  EXPECT_EQ(r.Stdout,
            "Searching for *.txt on all hard drives\r\n\r\n"
            "       s.txt         1    a 03/07/1993     9:05  c:\\sub\\\r\n"
            "       c.txt         1    a 03/07/1993     9:05  c:\\\r\n"
            "       d.txt         1    a 03/07/1993     9:05  d:\\\r\n"
            "       e.txt         1    a 03/07/1993     9:05  e:\\\r\n" +
                Totals(4, 4));
}

TEST(PathMode, HostPathIsReadOnTheDrivesThatHoldIt) {
  const std::string root = MakeTree({{"bin/a.exe", 3}, {"bin/sub/deep.exe"}, {"tools/b.exe", 4}, {"c.exe"}});
  const std::string other = MakeTree({{"o.exe"}});
  TestConsole screen;
  // Five components divided by colons, of which two count: bin and tools lie under C:. The
  // relative one, the empty one and the directory on no drive are passed over, and the slash after
  // tools makes no difference.
  const std::string path = root + "/bin:relative/bin::" + other + ":" + root + "/tools/";
  const RunResult r =
      RunInProcess({{"*.exe", "/p"}, DriveFor('C', root), "", {{"PATH", path}}}, screen);
  EXPECT_EQ(r.ExitCode, 0);
  // Only the directories named are searched: deep.exe lies below bin and c.exe above it, so
  // neither is listed. The total is 3 + 4 = 7.
  EXPECT_EQ(r.Stdout,
            "Searching for *.exe in the PATH environment variable\r\n\r\n"
            "       a.exe         3    a 03/07/1993     9:05  c:\\bin\\\r\n"
            "       b.exe         4    a 03/07/1993     9:05  c:\\tools\\\r\n" +
                Totals(2, 7));
}

TEST(PathMode, SameDirectoryTwiceCountsTwiceAndEmptyComponentsAreSkipped) {
  const std::string root = MakeTree({{"BIN/a.exe", 3}, {"u/b.exe"}, {"c.exe"}});
  TestConsole screen;
  const RunResult r = RunInProcess(
      {{"*.exe", "/P", "/C"}, DriveFor('C', root), "", {{"PATH", ";c:\\bin;;C:\\BIN\\;c:\\nowhere;c:\\u;"}}},
      screen);
  EXPECT_EQ(r.Stdout,
            "Searching for *.EXE in the PATH environment variable\r\n\r\n"
            "       A.EXE         3    A 03/07/1993     9:05  C:\\BIN\\\r\n"
            "       A.EXE         3    A 03/07/1993     9:05  C:\\BIN\\\r\n"
            "       B.EXE         1    A 03/07/1993     9:05  C:\\U\\\r\n" +
                Totals(3, 7));
}

TEST(PathMode, DotEntriesAndSubdirectoriesAreListedButNotEntered) {
  const std::string root = MakeTree({{"bin/sub/deep.txt"}, {"bin/a.txt"}});
  TestConsole screen;
  const RunResult r =
      RunInProcess({{"*.*", "/P", "/F"}, DriveFor('C', root), "", {{"PATH", "C:\\bin"}}}, screen);
  EXPECT_EQ(r.Stdout,
            "Searching for *.* in the PATH environment variable\r\n\r\n"
            "           .     <dir>      03/07/1993     9:05  c:\\bin\\\r\n"
            "          ..     <dir>      03/07/1993     9:05  c:\\bin\\\r\n"
            "       a.txt         1    a 03/07/1993     9:05  c:\\bin\\\r\n"
            "         sub     <dir>      03/07/1993     9:05  c:\\bin\\\r\n" +
                Totals(4, 1));
}

TEST(PathMode, MissingPathEndsAfterTheHeaderWithTheMessage) {
  const std::string root = MakeTree({{"a.exe"}});
  // An empty PATH and one that is not set at all must end alike; the null pointer stands for the
  // second.
  for (const char* value : std::vector<const char*>{"", nullptr}) {
    TestConsole screen;
    std::map<std::string, std::string> env;
    if (value != nullptr) env["PATH"] = value;
    const RunResult r = RunInProcess({{"*.exe", "/p", "/l"}, DriveFor('C', root), "", env}, screen);
    EXPECT_EQ(r.ExitCode, 0);
    EXPECT_EQ(r.Stdout, "");
    // The log is already open and holds the header when the message comes. The message goes to the
    // screen only, and no totals follow.
    EXPECT_EQ(ReadFile(root + "/DELVO.LOG"), "Searching for *.exe in the PATH environment variable\r\n\r\n");
    EXPECT_NE(screen.Text().find("\n\nPATH environment variable not set!"), std::string::npos) << screen.Text();
    EXPECT_FALSE(screen.CursorHidden());
  }
}

TEST(PathMode, HostPathOnNoDriveIsLikeNoPath) {
  const std::string root = MakeTree({{"a.exe"}});
  TestConsole screen;
  const RunResult r =
      RunInProcess({{"*.exe", "/p"}, DriveFor('C', root), "", {{"PATH", "/nowhere/at/all:bin"}}}, screen);
  EXPECT_EQ(r.ExitCode, 0);
  // PATH is set here, but one component lies on no drive and the other is relative, so no
  // directory is left. The outcome is the same as with no PATH: header, message, no totals, exit
  // code 0.
  EXPECT_EQ(r.Stdout, "Searching for *.exe in the PATH environment variable\r\n\r\n");
  EXPECT_NE(screen.Text().find("PATH environment variable not set!"), std::string::npos);
}


// "*B.*" names "." and ".." as "*.*" does: every walk lists them (the tree
// walk and the PATH walk with /F, the PATH walk of a delete run always, a
// FAT drive as a host drive), and a delete run offers none of them.
struct DotWalkCase {
  const char* Label;
  std::vector<std::string> Words;
  bool Fat = false;
  int Expected = 2;  // dot lines listed from "sub"
};

std::ostream& operator<<(std::ostream& os, const DotWalkCase& c) { return os << c.Label; }

class DotsForAStarMask : public ::testing::TestWithParam<DotWalkCase> {};

TEST_P(DotsForAStarMask, AreListed) {
  const DotWalkCase& c = GetParam();
  std::string target;
  if (c.Fat) {
    target = EmptyImage("-f 1440");
    Tool("mmd -i " + Quote(target) + " ::/SUB");
    PutFile(target, "/SUB/KEEP.BAK", "x");
  } else {
    target = MakeTree({{"sub/keep.bak"}});
  }
  TestConsole screen;
  InProcessRun run{c.Words, "T:=" + target};
  run.Env["PATH"] = "T:\\SUB";
  const RunResult r = RunInProcess(run, screen);
  EXPECT_EQ(r.ExitCode, 0) << r.Report;
  const std::string dot = "           .     <dir>";
  const std::string dotdot = "          ..     <dir>";
  EXPECT_EQ(Count(r.Stdout, dot) + Count(r.Stdout, dotdot), static_cast<size_t>(c.Expected)) << r.Stdout;
  EXPECT_NE(r.Stdout.find(dotdot), std::string::npos) << r.Stdout;
}

INSTANTIATE_TEST_SUITE_P(
    Walks, DotsForAStarMask,
    ::testing::Values(DotWalkCase{"TreeWalk", {"t:\\*b.*", "/f"}}, DotWalkCase{"TreeWalkLettersAfterBothStars", {"t:\\*x.*y", "/f"}},
                      DotWalkCase{"TreeWalkQuestionFirst", {"t:\\?*b.*", "/f"}},
                      DotWalkCase{"PathWalk", {"*b.*", "/p", "/f"}},
                      DotWalkCase{"PathDeletingWalk", {"*b.*", "/p", "/dy"}},
                      DotWalkCase{"FatDrive", {"t:\\*b.*", "/f"}, true}),
    [](const ::testing::TestParamInfo<DotWalkCase>& row) { return std::string(row.param.Label); });

}  // namespace
}  // namespace delvo::testing
