// The deleting runs, through the deleting pass: order, enumeration while
// erasing, PATH directories, selection by switches, and the entries that
// must never be erased.
#include "run/mask_pass.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "support/fixture.h"
#include "support/shell.h"

namespace delvo::testing {
namespace {

// Runs whole deleting searches over scratch trees and compares the listing, the totals, the
// prompts on the screen and what is left on disk. A typical test builds a tree, maps it to a drive
// letter and passes the command line, with scripted keys where questions are expected. A file's
// poll takes one key and its question the next, so the key string also fixes the order of events:
// a key left over or a read past the end shows an entry skipped or asked too often. This helper
// uses lstat, so a symbolic link to a directory does not count as one.
bool IsDirectory(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The leading line break is the blank line before the totals. It also makes an ends_with check
// strict: a listing ending in 1150 files cannot pass for 150, because the number has to start its
// line.
std::string Totals(int64_t files, int64_t bytes) {
  return "\r\n" + std::to_string(files) + " file(s) deleted for " + std::to_string(bytes) + " total byte(s)\r\n";
}

// Subdirectories are finished before the files of their parent, so the order is A\A1, A, B and
// then the root. The byte total is 10 + 20 + 30 + 40 = 100; keep.txt does not match the mask and
// adds nothing.
TEST(SearchDelete, DeepestFilesFirstAndEmptiedDirectoriesStay) {
  const std::string root =
      MakeTree({{"A/A1/x.bak", 10}, {"A/y.bak", 20}, {"A/keep.txt"}, {"B/z.bak", 30}, {"w.bak", 40}});
  TestConsole screen;
  const RunResult r = RunInProcess({{"x:\\*.bak", "/dy"}, DriveFor('X', root)}, screen);
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_EQ(r.Stdout,
            "Searching for *.bak in x:\\\r\n"
            "\r\n"
            "       x.bak        10    a 03/07/1993     9:05  x:\\a\\a1\\\r\n"
            "       y.bak        20    a 03/07/1993     9:05  x:\\a\\\r\n"
            "       z.bak        30    a 03/07/1993     9:05  x:\\b\\\r\n"
            "       w.bak        40    a 03/07/1993     9:05  x:\\\r\n" +
                Totals(4, 100));
  for (const char* gone : {"A/A1/x.bak", "A/y.bak", "B/z.bak", "w.bak"}) EXPECT_FALSE(Exists(root + "/" + gone));
  EXPECT_TRUE(IsDirectory(root + "/A/A1"));
  EXPECT_TRUE(IsDirectory(root + "/B"));
  EXPECT_TRUE(Exists(root + "/A/keep.txt"));
  // The confirmations go to the console and the listing to standard output, so they are counted
  // separately. They appear even though /dy asks no question.
  EXPECT_EQ(Count(screen.Text(), "----> File Deleted"), 4u);
}

// Removing entries from a directory that is still being read can disturb the reading on some
// systems. Each file therefore has to be listed exactly once, whether it is erased or kept.
TEST(SearchDelete, ErasingWhileEnumeratingSkipsAndRepeatsNothing) {
  std::vector<TreeEntry> tree;
  for (int i = 0; i < 300; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "f%03d.bak", i);
    // File i is i bytes long, so the byte total depends on which files went and not just on how
    // many. The even ones add up to 0 + 2 + ... + 298 = 22350.
    tree.push_back({name, i});
  }
  const std::string root = MakeTree(tree);
  // Every file's keyboard poll takes one key, its question the next:
  // even files are answered yes, odd ones no.
  std::string keys;
  for (int i = 0; i < 300; ++i) keys += i % 2 == 0 ? ".y" : ".n";
  TestConsole screen;
  const RunResult r = RunInProcess({{"x:\\*.bak", "/d"}, DriveFor('X', root), {}, {}, keys}, screen);
  EXPECT_EQ(r.ExitCode, 0);
  // Together with the next check this fixes the use of keys at exactly 600, two for each file: a
  // key left over means a poll or a question is missing, a read past the end means one too many.
  EXPECT_EQ(screen.KeysLeft(), 0u);
  EXPECT_EQ(screen.ReadsPastEnd(), 0) << "a file was asked twice";
  int64_t erasedBytes = 0;
  for (int i = 0; i < 300; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "f%03d.bak", i);
    // The blanks on both sides make the match cover the whole name column. A count of 0 is a
    // skipped file, 2 a repeated one.
    EXPECT_EQ(Count(r.Stdout, std::string(" ") + name + " "), 1u) << name;
    EXPECT_EQ(Exists(root + "/" + name), i % 2 == 1) << name;
    if (i % 2 == 0) erasedBytes += i;
  }
  EXPECT_TRUE(r.Stdout.ends_with(Totals(150, erasedBytes))) << r.Stdout;
}

TEST(SearchDelete, NoPromptErasesAWholeLargeDirectory) {
  std::vector<TreeEntry> tree;
  // No size is given, so each file gets the default of one byte, and 300 files make 300 bytes.
  for (int i = 0; i < 300; ++i) tree.push_back({"sub/g" + std::to_string(i) + ".tmp"});
  const std::string root = MakeTree(tree);
  TestConsole screen;
  const RunResult r = RunInProcess({{"x:\\*.tmp", "/dy"}, DriveFor('X', root)}, screen);
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_TRUE(r.Stdout.ends_with(Totals(300, 300))) << r.Stdout;
  EXPECT_EQ(Count(r.Stdout, "x:\\sub\\\r\n"), 300u);
  // This also shows that the directory itself survived, since is_empty throws for a path that does
  // not exist.
  EXPECT_TRUE(std::filesystem::is_empty(root + "/sub"));
}

// The dot entries are listed for S but not for the root of the drive. Directories take a poll key
// but no answer, and they add nothing to the totals: 2 files, 3 + 4 = 7 bytes.
TEST(SearchDelete, DirectoriesAreListedWithSwitchFButNeverOffered) {
  const std::string root = MakeTree({{"S/"}, {"S/f.txt", 3}, {"g.txt", 4}});
  TestConsole screen;
  // Polls: ".", ".." and f.txt in S, then g.txt and S in the root; the two files are asked.
  const RunResult r = RunInProcess({{"x:\\*.*", "/d", "/f"}, DriveFor('X', root), {}, {}, "...y.y."}, screen);
  EXPECT_EQ(r.ExitCode, 0);
  const std::string head =
      "Searching for *.* in x:\\\r\n"
      "\r\n"
      "           .     <dir>      03/07/1993     9:05  x:\\s\\\r\n"
      "          ..     <dir>      03/07/1993     9:05  x:\\s\\\r\n"
      "       f.txt         3    a 03/07/1993     9:05  x:\\s\\\r\n"
      "       g.txt         4    a 03/07/1993     9:05  x:\\\r\n";
  // This has to be fatal: the substr below cuts at the length of the head, and would throw on a
  // shorter listing or cut a different one at the wrong place.
  ASSERT_TRUE(r.Stdout.starts_with(head)) << r.Stdout;
  // S is listed after its file went, so it shows the time of that change.
  const std::string rest = r.Stdout.substr(head.size());
  EXPECT_TRUE(rest.starts_with("           s     <dir>      ")) << rest;
  EXPECT_TRUE(rest.ends_with("  x:\\\r\n" + Totals(2, 7))) << rest;
  // The three line ends are the line for S, the blank line and the totals, so no further entry was
  // listed.
  EXPECT_EQ(Count(rest, "\r\n"), 3u) << rest;
  EXPECT_EQ(Count(screen.Text(), "DELETE (Y/N/Esc)?"), 2u);
  EXPECT_EQ(screen.KeysLeft(), 0u);
  EXPECT_TRUE(IsDirectory(root + "/S"));
}

// The mask names no drive, and /a makes the search visit each mapped one, here E before G. One
// pair of totals covers both drives: 2 files, 2 + 3 = 5 bytes.
TEST(SearchDelete, AllDrivesModeDeletesOnEveryDrive) {
  const std::string e = MakeTree({{"d/x.bak", 2}});
  const std::string g = MakeTree({{"y.bak", 3}});
  TestConsole screen;
  const RunResult r =
      RunInProcess({{"*.bak", "/a", "/dy"}, DriveFor('E', e) + ";" + DriveFor('G', g)}, screen);
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_EQ(r.Stdout,
            "Searching for *.bak on all hard drives\r\n"
            "\r\n"
            "       x.bak         2    a 03/07/1993     9:05  e:\\d\\\r\n"
            "       y.bak         3    a 03/07/1993     9:05  g:\\\r\n" +
                Totals(2, 5));
  EXPECT_FALSE(Exists(e + "/d/x.bak"));
  EXPECT_FALSE(Exists(g + "/y.bak"));
}

// PATH holds the same directory in two spellings, and neither is dropped as a duplicate. The keys
// split into .n for a.bak, .y for b.bak and . for old.bak, then .y for a.bak and . for old.bak.
// The total is b.bak's 2 bytes plus a.bak's 1.
TEST(SearchDeletePath, SameDirectoryTwiceOffersKeptFilesAgain) {
  // old.bak is a directory whose own name matches the mask, and it holds a matching file. It tests
  // both that a directory is not erased and that the search does not go down into it.
  const std::string root = MakeTree({{"D/a.bak", 1}, {"D/b.bak", 2}, {"D/old.bak/"}, {"D/old.bak/in.bak"}});
  TestConsole screen;
  // First pass: a.bak kept, b.bak erased; the matching directory is listed
  // but never asked about. Second pass: a.bak is asked again.
  const RunResult r = RunInProcess(
      {{"*.bak", "/p", "/d"}, DriveFor('X', root), {}, {{"PATH", "X:\\D;x:\\d"}}, ".n.y..y."}, screen);
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_EQ(r.Stdout,
            "Searching for *.bak in the PATH environment variable\r\n"
            "\r\n"
            "       a.bak         1    a 03/07/1993     9:05   x:\\d\\\r\n"
            "       b.bak         2    a 03/07/1993     9:05   x:\\d\\\r\n"
            "     old.bak     <dir>      03/07/1993     9:05   x:\\d\\\r\n"
            "       a.bak         1    a 03/07/1993     9:05   x:\\d\\\r\n"
            "     old.bak     <dir>      03/07/1993     9:05   x:\\d\\\r\n" +
                Totals(2, 3));
  EXPECT_EQ(screen.KeysLeft(), 0u);
  EXPECT_EQ(screen.ReadsPastEnd(), 0);
  EXPECT_FALSE(Exists(root + "/D/a.bak"));
  EXPECT_FALSE(Exists(root + "/D/b.bak"));
  // Subdirectories of a PATH directory are not searched.
  EXPECT_TRUE(Exists(root + "/D/old.bak/in.bak"));
}

// Src and src are different directories on a case-sensitive file system, though a listing shows
// both as x:\src\. The exact spelling in PATH has to win over a match that ignores case, or the
// run would delete from the wrong one.
TEST(SearchDeletePath, PathDirectoryWithCaseTwinIsTheOneWrittenInPath) {
  const std::string root = MakeTree({{"Src/a.bak", 1}, {"src/b.bak", 2}});
  TestConsole screen;
  const RunResult r = RunInProcess({{"*.bak", "/p", "/dy"}, DriveFor('X', root), {}, {{"PATH", "X:\\Src"}}}, screen);
  EXPECT_EQ(r.ExitCode, 0);
  // The sizes tell the twins apart: 1 byte is a.bak in Src, 2 bytes would be b.bak in src.
  EXPECT_TRUE(r.Stdout.ends_with(Totals(1, 1))) << r.Stdout;
  EXPECT_FALSE(Exists(root + "/Src/a.bak"));
  EXPECT_TRUE(Exists(root + "/src/b.bak"));
}

// The first PATH entry ends in a backslash, which must not be doubled in the listing, and its
// lower-case d has to find D. The second does not exist; it adds no line and leaves the exit code
// at 0.
TEST(SearchDeletePath, DotEntriesAreListedWithoutSwitchFAndNeverOffered) {
  const std::string root = MakeTree({{"D/"}, {"D/f.txt", 5}, {"D/sub/"}});
  TestConsole screen;
  const RunResult r =
      RunInProcess({{"*.*", "/p", "/dy"}, DriveFor('X', root), {}, {{"PATH", "x:\\d\\;x:\\nowhere"}}}, screen);
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_EQ(r.Stdout,
            "Searching for *.* in the PATH environment variable\r\n"
            "\r\n"
            "           .     <dir>      03/07/1993     9:05   x:\\d\\\r\n"
            "          ..     <dir>      03/07/1993     9:05   x:\\d\\\r\n"
            "       f.txt         5    a 03/07/1993     9:05   x:\\d\\\r\n"
            "         sub     <dir>      03/07/1993     9:05   x:\\d\\\r\n" +
                Totals(1, 5));
  EXPECT_TRUE(IsDirectory(root + "/D/sub"));
}

// The keys split into ..y for a_pk.exe, a single . for b_plain.exe and ..n for c_lz.exe. An
// undetected file costs just the detection poll and is neither listed nor asked about, so a poll
// added or removed would shift the later answers to other files.
TEST(SearchDelete, CompressedModeOffersOnlyDetectedFiles) {
  // With -1 as the size, the length comes from the contents: 2 + 2 + 17 = 21 bytes for the first
  // file and 2 + 4 + 4 = 10 for the last, as the listing below expects.
  const std::string root = MakeTree({{"a_pk.exe", -1, 0, false, "MZ\x01\x02PKLITE Copr. 1990"},
                                     {"b_plain.exe", -1, 0, false, "MZ plain program"},
                                     {"c_lz.exe", -1, 0, false, "MZ\x1c\x01\x01\x01LZ91"}});
  TestConsole screen;
  // The detection polls every entry; a detected file is polled once more,
  // then asked: a_pk.exe yes, c_lz.exe no.
  const RunResult r = RunInProcess({{"x:\\*.exe", "/d", "/k"}, DriveFor('X', root), {}, {}, "..y...n"}, screen);
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_EQ(r.Stdout,
            "Searching for *.exe in x:\\\r\n"
            "\r\n"
            "(PK-Lite)     a_pk.exe        21    a 03/07/1993     9:05  x:\\\r\n"
            "(LZ-Exe)      c_lz.exe        10    a 03/07/1993     9:05  x:\\\r\n" +
                Totals(1, 21));
  EXPECT_EQ(Count(screen.Text(), "DELETE (Y/N/Esc)?"), 2u);
  EXPECT_EQ(screen.KeysLeft(), 0u);
  EXPECT_FALSE(Exists(root + "/a_pk.exe"));
  EXPECT_TRUE(Exists(root + "/b_plain.exe"));
  EXPECT_TRUE(Exists(root + "/c_lz.exe"));
}

// One deleting mode to run together with /b, the keys it needs and the result it should give.
struct NoPause {
  const char* Label;
  const char* DeleteSwitch;
  std::string Keys;
  // Serves as the file count and as the byte total, because each file in the tree is one byte
  // long.
  int64_t Erased;
};

// Test messages then print the label; without this operator, GoogleTest would dump the raw bytes
// of the struct.
std::ostream& operator<<(std::ostream& os, const NoPause& p) { return os << p.Label; }

class DeleteWithPageBreaks : public ::testing::TestWithParam<NoPause> {};

TEST_P(DeleteWithPageBreaks, NeverPauses) {
  const NoPause& p = GetParam();
  std::vector<TreeEntry> tree;
  // Sixty entries exceed the 50 that /B sets as MaxBreak, so a pause would come due within the
  // run. Starting at 100 keeps the names equally long, p100.bak to p159.bak.
  for (int i = 0; i < 60; ++i) tree.push_back({"p" + std::to_string(100 + i) + ".bak"});
  const std::string root = MakeTree(tree);
  TestConsole screen;
  // A pause would take a key of its own, and a later question would find none left.
  const RunResult r = RunInProcess({{"x:\\*.bak", p.DeleteSwitch, "/b"}, DriveFor('X', root), {}, {}, p.Keys}, screen);
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_EQ(screen.ReadsPastEnd(), 0);
  EXPECT_EQ(screen.KeysLeft(), 0u);
  EXPECT_EQ(screen.Text().find("Pause"), std::string::npos);
  EXPECT_TRUE(r.Stdout.ends_with(Totals(p.Erased, p.Erased))) << r.Stdout;
}

// Joins n copies of s, so Repeat(".n", 3) gives ".n.n.n"; a count of zero or less gives an empty
// string.
std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// The prompting mode gets 120 keys, a poll and a no for each of the 60 files, and deletes nothing.
// The other mode gets no keys at all, so it has to finish without waiting for one.
INSTANTIATE_TEST_SUITE_P(Modes, DeleteWithPageBreaks,
                         ::testing::Values(NoPause{"prompt", "/d", Repeat(".n", 60), 0},
                                           NoPause{"no_prompt", "/dy", "", 60}),
                         [](const ::testing::TestParamInfo<NoPause>& i) { return std::string(i.param.Label); });

// Erased and Kept hold the names as stored on disk. The listing shows both twins as a.bak, so the
// shown name could not say which one is meant.
struct TwinCase {
  const char* Label;
  std::string Keys;
  const char* Erased;
  const char* Kept;
};

std::ostream& operator<<(std::ostream& os, const TwinCase& t) { return os << t.Label; }

class CaseTwins : public ::testing::TestWithParam<TwinCase> {};

// The two files differ by name in case alone. The answer has to act on the stored name of the
// entry being asked about, because deleting by the shown name would hit a.bak whichever question
// got the yes.
TEST_P(CaseTwins, YesForOneLeavesTheOther) {
  const TwinCase& t = GetParam();
  // The contents are 5 and 6 bytes long, so the two lines differ in the listing although their
  // names look the same.
  const std::string root = MakeTree({{"A.BAK", -1, 0, false, "upper"}, {"a.bak", -1, 0, false, "lower!"}});
  TestConsole screen;
  const RunResult r = RunInProcess({{"x:\\*.bak", "/d"}, DriveFor('X', root), {}, {}, t.Keys}, screen);
  EXPECT_EQ(r.ExitCode, 0);
  // Both are listed under the same shown name, each with its own size.
  EXPECT_EQ(Count(r.Stdout, "       a.bak "), 2u) << r.Stdout;
  EXPECT_FALSE(Exists(root + "/" + t.Erased));
  EXPECT_TRUE(Exists(root + "/" + t.Kept));
  EXPECT_EQ(screen.KeysLeft(), 0u);
}

// The stored upper-case spelling is enumerated first.
INSTANTIATE_TEST_SUITE_P(Answers, CaseTwins,
                         ::testing::Values(TwinCase{"first_yes", ".y.n", "A.BAK", "a.bak"},
                                           TwinCase{"second_yes", ".n.y", "a.bak", "A.BAK"}),
                         [](const ::testing::TestParamInfo<TwinCase>& i) { return std::string(i.param.Label); });

// /c changes what is shown, not what is deleted. On a case-sensitive file system, erasing by the
// listed name MIXED.BAK would miss the stored Mixed.Bak, so the original spelling has to be
// carried through to the deletion.
TEST(SearchDelete, UpperCaseListingStillErasesTheStoredNames) {
  const std::string root = MakeTree({{"sub/lower.bak", 2}, {"Mixed.Bak", 3}});
  TestConsole screen;
  const RunResult r = RunInProcess({{"x:\\*.bak", "/dy", "/c"}, DriveFor('X', root)}, screen);
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_EQ(r.Stdout,
            "Searching for *.BAK in X:\\\r\n"
            "\r\n"
            "   LOWER.BAK         2    A 03/07/1993     9:05  X:\\SUB\\\r\n"
            "   MIXED.BAK         3    A 03/07/1993     9:05  X:\\\r\n" +
                Totals(2, 5));
  EXPECT_FALSE(Exists(root + "/sub/lower.bak"));
  EXPECT_FALSE(Exists(root + "/Mixed.Bak"));
}

// Both directories are listed as x:\old\, so finding a directory again by its shown name could
// walk one twice and miss the other. The sizes 1 and 2 add up to 3 only if both files were
// deleted.
TEST(SearchDelete, CaseTwinDirectoriesAreEachWalkedOnce) {
  const std::string root = MakeTree({{"OLD/x.bak", 1}, {"old/x.bak", 2}});
  TestConsole screen;
  const RunResult r = RunInProcess({{"x:\\*.bak", "/dy"}, DriveFor('X', root)}, screen);
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_EQ(Count(r.Stdout, "x:\\old\\\r\n"), 2u) << r.Stdout;
  EXPECT_TRUE(r.Stdout.ends_with(Totals(2, 3))) << r.Stdout;
  EXPECT_FALSE(Exists(root + "/OLD/x.bak"));
  EXPECT_FALSE(Exists(root + "/old/x.bak"));
}

// The run's directory is also the root being searched, so the log that /l creates matches the
// run's own mask. It takes a poll key like any other entry, but no question follows.
TEST(SearchDelete, OwnLogIsListedButNeverOffered) {
  const std::string root = MakeTree({{"other.log", 3}, {"sub/x.log", 4}});
  TestConsole screen;
  // sub\x.log: poll, yes; DELVO.LOG: poll only; other.log: poll, yes.
  const RunResult r = RunInProcess({{"x:\\*.log", "/d", "/l"}, DriveFor('X', root), root, {}, ".y..y"}, screen);
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_EQ(screen.KeysLeft(), 0u);
  EXPECT_EQ(screen.ReadsPastEnd(), 0);
  EXPECT_EQ(Count(screen.Text(), "DELETE (Y/N/Esc)?"), 2u);
  // With /l the listing is in the log, so the checks read it from there and not from standard
  // output.
  const std::string log = ReadFile(root + "/DELVO.LOG");
  EXPECT_NE(log.find("   delvo.log "), std::string::npos) << log;
  EXPECT_TRUE(log.ends_with(Totals(2, 7))) << log;
  EXPECT_FALSE(Exists(root + "/other.log"));
  EXPECT_FALSE(Exists(root + "/sub/x.log"));
}

// Without a prompt there is no question to leave out, so the log has to be kept out of the
// deletion itself. The total covers other.log alone, 1 file of 3 bytes.
TEST(SearchDelete, OwnLogIsKeptInNoPromptModeToo) {
  const std::string root = MakeTree({{"other.log", 3}});
  TestConsole screen;
  const RunResult r = RunInProcess({{"x:\\*.log", "/dy", "/l"}, DriveFor('X', root), root}, screen);
  EXPECT_EQ(r.ExitCode, 0);
  const std::string log = ReadFile(root + "/DELVO.LOG");
  EXPECT_NE(log.find("   delvo.log "), std::string::npos) << log;
  EXPECT_TRUE(log.ends_with(Totals(1, 3))) << log;
}

// The hard link has another name in another directory but is the same file, so a comparison of
// names or paths would not protect it. This runs the built binary because its standard output has
// to be a real file inside the searched tree.
TEST(SearchDelete, StandardOutputsFileAndItsHardLinkAreListedButNeverOffered) {
  const std::string root = MakeTree({{"a.txt"}, {"sub/b.txt"}});
  const std::string out = root + "/out.txt";
  // The program opens nothing itself here: the file exists before the run,
  // as a shell redirection makes it.
  {
    // The inner scope closes the stream at once, leaving an empty file for the link to attach to.
    std::ofstream make(out);
  }
  // Fatal on failure, because without the link the checks on twin.txt would have nothing to test.
  ASSERT_EQ(::link(out.c_str(), (root + "/sub/twin.txt").c_str()), 0);
  const BinaryResult r =
      RunBinary({{"x:\\*.txt", "/dy"}, {{"DELVO_DRIVES", DriveFor('X', root)}}, root, "", out});
  EXPECT_EQ(r.ExitCode, 0) << r.Stderr;
  EXPECT_TRUE(Exists(out));
  EXPECT_TRUE(Exists(root + "/sub/twin.txt"));
  EXPECT_FALSE(Exists(root + "/a.txt"));
  EXPECT_FALSE(Exists(root + "/sub/b.txt"));
  const std::string listing = ReadFile(out);
  EXPECT_NE(listing.find("     out.txt "), std::string::npos) << listing;
  EXPECT_NE(listing.find("    twin.txt "), std::string::npos) << listing;
  // Only a.txt and sub\b.txt are counted, at the default size of one byte each.
  EXPECT_TRUE(listing.ends_with(Totals(2, 2))) << listing;
}

}  // namespace
}  // namespace delvo::testing
