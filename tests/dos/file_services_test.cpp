// DOS paths over the drive table, and PATH read through GetEnv.
#include "dos/file_services.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "linux/linux_platform.h"
#include "support/fixture.h"
#include "support/test_names.h"

namespace delvo::testing {
namespace {

// The marker file that names each directory of the tree below.
std::string Marker(DirectoryHandle* dir) {
  // A null handle reads as "none", so a row can expect a failed open as text. An open directory
  // without a marker gives an empty string instead, and the two stay apart.
  if (dir == nullptr) return "none";
  std::string found;
  for (size_t i = 0; i < dir->Count(); ++i) {
    // The size test comes first so that size() - 5 cannot wrap; a bare ".mark" is passed over.
    // "root.mark" has nine characters, is compared from position 4 and adds "root".
    const std::string name(dir->NameAt(i));
    if (name.size() > 5 && name.compare(name.size() - 5, 5, ".mark") == 0) found += name.substr(0, name.size() - 5);
  }
  return found;
}

// Marker holds what the function of that name returns for the directory that Path opens.
struct PathCase {
  std::string Path;
  std::string Marker;
};

// GoogleTest finds this overload through the namespace of its argument, so it has to stay beside
// PathCase; without it a failing row prints as raw bytes.
void PrintTo(const PathCase& c, std::ostream* os) { *os << '"' << c.Path << "\" opens " << c.Marker; }

// The trees are made once for the suite and only read by the rows, so the rows can run in any
// order.
class OpenDirectory : public ::testing::TestWithParam<PathCase> {
 protected:
  static void SetUpTestSuite() {
    // Directories are upper case and their markers lower case, so "c:\a\b\c\" opens only if case
    // is ignored, and the marker tells which level was reached. f.txt is a plain file, for the row
    // that tries to open one as a directory.
    cRoot = new std::string(MakeTree({{"root.mark"}, {"A/a.mark"}, {"A/B/b.mark"}, {"A/B/C/c.mark"}, {"A/B/f.txt"}}));
    dRoot = new std::string(MakeTree({{"droot.mark"}, {"X/x.mark"}}));
  }
  static void TearDownTestSuite() {
    delete cRoot;
    delete dRoot;
  }
  // Static, because the suite's set-up runs before any fixture object exists.
  static std::string* cRoot;
  static std::string* dRoot;
};
std::string* OpenDirectory::cRoot = nullptr;
std::string* OpenDirectory::dRoot = nullptr;

TEST_P(OpenDirectory, ResolvesAgainstTheCurrentDirectory) {
  // The host working directory A/B lies on C, so C is current at \A\B. D does not hold it and
  // starts at its root.
  FileServices files(MakeHostSetup(DriveFor('C', *cRoot) + ";" + DriveFor('D', *dRoot), *cRoot + "/A/B"));
  EXPECT_EQ(files.CurrentDrive(), 'C');
  const auto dir = files.OpenDirectory(GetParam().Path);
  EXPECT_EQ(Marker(dir.get()), GetParam().Marker) << GetParam().Path;
}

// From \A\B, "..\" opens A, and four of them stop at the root instead of failing. "c:" means C's
// current directory and gives "b", where "C:\" gives "root". A forward slash separates nothing
// here, so "c:/a/" opens nothing.
INSTANTIATE_TEST_SUITE_P(Paths, OpenDirectory,
                         ::testing::Values(PathCase{"\\", "root"}, PathCase{"", "b"}, PathCase{".\\", "b"},
                                           PathCase{"..\\", "a"}, PathCase{"..", "a"},
                                           PathCase{"..\\..\\..\\..\\", "root"}, PathCase{"\\..\\..\\", "root"},
                                           PathCase{"\\.\\A\\.\\B\\..\\", "a"}, PathCase{"c\\", "c"},
                                           PathCase{"C", "c"}, PathCase{"c:", "b"}, PathCase{"C:\\", "root"},
                                           PathCase{"c:..\\", "a"}, PathCase{"c:\\a\\b\\c\\", "c"},
                                           PathCase{"D:", "droot"}, PathCase{"d:x\\", "x"},
                                           PathCase{"d:\\..\\x\\", "x"}, PathCase{"\\missing\\", "none"},
                                           PathCase{"f.txt\\", "none"}, PathCase{"q:\\", "none"},
                                           PathCase{"c:/a/", "none"}),
                         SpeltRowName());

TEST(FileServices, WorkingDirectoryOnNoDriveMakesTheFirstDriveCurrentAtItsRoot) {
  const std::string d = MakeTree({{"d.mark"}, {"S/s.mark"}});
  const std::string elsewhere = MakeTree({{"e/"}});
  // The working directory exists, but in a tree that D does not cover. This differs from an
  // unknown one, which leaves no current drive at all.
  FileServices files(MakeHostSetup(DriveFor('D', d), elsewhere + "/e"));
  EXPECT_EQ(files.CurrentDrive(), 'D');
  EXPECT_EQ(Marker(files.OpenDirectory("").get()), "d");
  EXPECT_EQ(Marker(files.OpenDirectory("s").get()), "s");
}

// No working directory: no current drive, and nothing that depends on one
// (once the first drive's root stood in for it).
TEST(FileServices, UnknownWorkingDirectoryLeavesNoCurrentDrive) {
  const std::string c = MakeTree({{"c.mark"}, {"S/s.mark"}});
  FileServices files(MakeHostSetup(DriveFor('C', c), ""));
  EXPECT_EQ(files.CurrentDrive(), 0);
  // Each of these needs a current drive or a current directory: "\" lacks the drive, and "c:s\"
  // names the drive but not where on it to start.
  for (const char* path : {"", "\\", "s\\", "c:", "c:s\\", "c:..\\"}) {
    EXPECT_EQ(files.OpenDirectory(path), nullptr) << path;
    EXPECT_EQ(files.LookUpDirectory(path), DirectoryLookup::WorkingDirectoryUnknown) << path;
  }
  // A letter with a leading backslash needs no starting point, so these still resolve, and a
  // missing drive is told from a missing directory.
  EXPECT_EQ(Marker(files.OpenDirectory("c:\\s\\").get()), "s");
  EXPECT_EQ(files.LookUpDirectory("C:\\"), DirectoryLookup::Found);
  EXPECT_EQ(files.LookUpDirectory("q:\\"), DirectoryLookup::NoSuchDrive);
  EXPECT_EQ(files.LookUpDirectory("c:\\none\\"), DirectoryLookup::NotFound);
  // Relative targets and paths have nothing to start from.
  EXPECT_NE(MakeHostSetup("C:=" + c + ";R:=S", "").TableError, "");
  std::string dos;
  EXPECT_EQ(files.TranslateHostPath("./*.c", dos), HostWord::NotAHostPath);
}

TEST(FileServices, CurrentDriveIsTheFirstThatHoldsTheWorkingDirectory) {
  const std::string outer = MakeTree({{"o.mark"}, {"in/i.mark"}});
  // Both drives hold outer/in: E is that directory, F its parent. E stands first in the table and
  // becomes current.
  FileServices files(MakeHostSetup("E:=" + outer + "/in;F:=" + outer, outer + "/in"));
  EXPECT_EQ(files.CurrentDrive(), 'E');
  EXPECT_EQ(Marker(files.OpenDirectory("").get()), "i");
  EXPECT_EQ(Marker(files.OpenDirectory("F:").get()), "o");  // not current: its root
}

// Sound is false unless a row sets it, so a row with two values expects an error told, even where
// some drives are made.
struct DrivesCase {
  std::string Text;    // "@" stands for the fixture root
  std::string Letters; // the drives that exist, C..Z
  bool Sound = false;  // no mistake told
};

void PrintTo(const DrivesCase& c, std::ostream* os) { *os << '"' << c.Text << "\" gives " << c.Letters; }

class DriveTable : public ::testing::TestWithParam<DrivesCase> {};

TEST_P(DriveTable, MakesOnlyWellFormedEntriesWithExistingTargets) {
  const std::string root = MakeTree({{"dir/"}, {"file"}});
  std::string text = GetParam().Text;
  // The search starts over after each replacement, so it ends only if the root path has no "@" of
  // its own.
  for (size_t at = text.find('@'); at != std::string::npos; at = text.find('@')) text.replace(at, 1, root);
  // The root is also the working directory, which lets the relative targets "dir" and "./dir/"
  // resolve.
  FileServices files(MakeHostSetup(text, root));
  std::string letters;
  // DiskSize takes 1 for A up to 26 for Z, and -1 means no such drive. Drive 3 gives 'A' + 2, the
  // letter C.
  for (int drive = 1; drive <= 26; ++drive) {
    if (files.DiskSize(drive) != -1) letters += static_cast<char>('A' + drive - 1);
  }
  EXPECT_EQ(letters, GetParam().Letters) << text;
  EXPECT_EQ(files.TableError().empty(), GetParam().Sound) << files.TableError();
}

// A bad entry costs only itself: in the last row the first H stays although the second has no
// target, Z is still made, and "bad" adds nothing. Empty entries between semicolons are no
// mistake.
INSTANTIATE_TEST_SUITE_P(
    Entries, DriveTable,
    ::testing::Values(DrivesCase{"", "C", true}, DrivesCase{"C:=@/dir", "C", true}, DrivesCase{"d:=@/dir", "D", true},
                      DrivesCase{"E:=dir", "E", true}, DrivesCase{"E:=./dir/", "E", true}, DrivesCase{"C:=@/missing", ""},
                      DrivesCase{"C:=@/file", ""}, DrivesCase{"C:=", ""}, DrivesCase{"C=@", ""},
                      DrivesCase{"C:@", ""}, DrivesCase{"CD:=@", ""}, DrivesCase{"1:=@", ""},
                      DrivesCase{":=@", ""}, DrivesCase{" C:=@", ""}, DrivesCase{";;G:=@;;", "G", true},
                      DrivesCase{"H:=@;h:=@/missing;Z:=@/dir;bad", "HZ"}),
    SpeltRowName());

class HostPath : public ::testing::Test {
 protected:
  static std::string Dos(std::string host) {
    // Callers drop the root's leading slash first, since the "C:\" they put in front already ends
    // in a backslash.
    for (char& c : host) c = c == '/' ? '\\' : c;
    return host;
  }
  std::string GetPath(const std::string& drives, const std::string& value) {
    FileServicesSetup setup = MakeHostSetup(drives, "/");
    EXPECT_NE(setup.Host, nullptr);
    // Set before the setup is moved into FileServices. It is stored as "PATH" and asked for as
    // "path", so each call also needs a lookup that ignores case.
    setup.Environment["PATH"] = value;
    return FileServices(std::move(setup)).GetEnv("path");
  }
};

TEST_F(HostPath, DefaultTableReadsEachDirectoryOnDriveC) {
  const std::string root = MakeTree({{"usr/bin/"}, {"bin/"}});
  // An empty table puts C at the host root. The colons of the host list become semicolons.
  EXPECT_EQ(GetPath("", root + "/usr/bin:" + root + "/bin"),
            "C:\\" + Dos(root.substr(1)) + "\\usr\\bin;C:\\" + Dos(root.substr(1)) + "\\bin");
}

TEST_F(HostPath, DirectoryOnADriveOnlyThroughALinkIsPlacedWhereItIs) {
  const std::string root = MakeTree({{"usr/bin/"}});
  // As written on a drive: kept as written, link or not.
  ASSERT_EQ(::symlink("usr/bin", (root + "/bin").c_str()), 0);
  // Both entries lie under the root as written, so the link is not followed: "/bin" stays D:\bin
  // though it leads to usr/bin.
  EXPECT_EQ(GetPath("D:=" + root, root + "/bin:" + root + "/usr/bin"), "D:\\bin;D:\\usr\\bin");
  // On the drive only through a link to its directory.
  ASSERT_EQ(::symlink(root.c_str(), (root + "-link").c_str()), 0);
  // As written, neither entry is under the root. Following the link places the first on D; the
  // second does not exist, so it cannot be placed and is left out.
  EXPECT_EQ(GetPath("D:=" + root, root + "-link/usr/bin:" + root + "-link/none"), "D:\\usr\\bin");
}

TEST_F(HostPath, LongestDriveWinsAndDirectoriesOnNoDriveAreLeftOut) {
  const std::string root = MakeTree({{"Tools/x/"}});
  const std::string other = MakeTree({{"y/"}});
  // The text root + "x/y" begins like D's root but is no directory below it, so it goes to C. The
  // empty and the relative entry are dropped, and doubled or trailing slashes vanish.
  EXPECT_EQ(GetPath("C:=/;D:=" + root,
                    root + "/Tools/x/:" + root + ":" + root + "x/y::rel/dir:" + other + "/y:/usr//bin/"),
            "D:\\Tools\\x;D:\\;C:\\" + Dos(root.substr(1)) + "x\\y;C:\\" + Dos(other.substr(1)) +
                "\\y;C:\\usr\\bin");
  EXPECT_EQ(GetPath("D:=" + root, root + "/Tools:" + other + "/y:/usr/bin"), "D:\\Tools");
  EXPECT_EQ(GetPath("D:=" + root, "/usr/bin"), "");
}

TEST_F(HostPath, DosFormIsTakenAsItStands) {
  // Splitting these at colons would tear the drive letters off. A semicolon alone also marks the
  // DOS form, as the last value shows.
  EXPECT_EQ(GetPath("", "C:\\DOS;D:\\BIN"), "C:\\DOS;D:\\BIN");
  EXPECT_EQ(GetPath("", "c:\\dos"), "c:\\dos");
  EXPECT_EQ(GetPath("", "/usr/bin;/bin"), "/usr/bin;/bin");
}

struct WordCase {
  std::string Word;  // "@" stands for the fixture root
  HostWord Kind;
  std::string Dos;   // "@" as above, in DOS form
};

void PrintTo(const WordCase& c, std::ostream* os) { *os << '"' << c.Word << "\" gives \"" << c.Dos << '"'; }

class HostPathSpecification : public ::testing::TestWithParam<WordCase> {};

TEST_P(HostPathSpecification, BecomesTheDosPathOnTheDriveThatHoldsIt) {
  // Static, so that the rows share one tree and one link; making the link again in the same tree
  // would fail.
  static const std::string root = MakeTree({{"proj/sub/x.bak"}, {"far/y.c"}});
  static const bool linked = ::symlink("proj", (root + "/link").c_str()) == 0;
  ASSERT_TRUE(linked);
  const auto expand = [](std::string text, const std::string& with) {
    // The search goes on behind the inserted text, so an "@" in the replacement is not expanded
    // again.
    for (size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + with.size()))
      text.replace(at, 1, with);
    return text;
  };
  std::string dosRoot = root.substr(1);
  for (char& ch : dosRoot) ch = ch == '/' ? '\\' : ch;
  FileServices files(MakeHostSetup("C:=/;P:=" + root + "/proj", root + "/proj/sub"));
  // A preset value shows that a word which is no host path leaves the output alone.
  std::string dos = "untouched";
  EXPECT_EQ(files.TranslateHostPath(expand(GetParam().Word, root), dos), GetParam().Kind);
  EXPECT_EQ(dos, expand(GetParam().Dos, dosRoot)) << GetParam().Word;
}

INSTANTIATE_TEST_SUITE_P(
    Words, HostPathSpecification,
    ::testing::Values(WordCase{"@/proj/sub/*.bak", HostWord::OnADrive, "P:\\sub\\*.bak"},
                      WordCase{"@/proj/*.bak", HostWord::OnADrive, "P:\\*.bak"},
                      WordCase{"@/proj/sub/", HostWord::OnADrive, "P:\\sub\\"},
                      WordCase{"@/link/sub/x.*", HostWord::OnADrive, "P:\\sub\\x.*"},
                      WordCase{"@/far/*.c", HostWord::OnADrive, "C:\\@\\far\\*.c"},
                      WordCase{"./*.bak", HostWord::OnADrive, "P:\\sub\\*.bak"},
                      WordCase{"../../far/y.c", HostWord::OnADrive, "C:\\@\\far\\y.c"},
                      WordCase{"//*.*", HostWord::OnADrive, "C:\\*.*"},
                      WordCase{"/F", HostWord::NotAHostPath, "untouched"},
                      WordCase{"*.bak", HostWord::NotAHostPath, "untouched"},
                      WordCase{"c:\\dos\\*.exe", HostWord::NotAHostPath, "untouched"},
                      WordCase{"@/none/*.bak", HostWord::NotAHostPath, "untouched"},
                      WordCase{"@/proj/sub/x.bak/*.*", HostWord::NotAHostPath, "untouched"}),
    SpeltRowName());

TEST(HostPathSpecification, DirectoryOnNoDrive) {
  const std::string root = MakeTree({{"in/a"}, {"out/b"}});
  FileServices files(MakeHostSetup("I:=" + root + "/in", root));
  std::string dos;
  // The directory exists but no drive covers it, which is told apart from a word that is no host
  // path.
  EXPECT_EQ(files.TranslateHostPath(root + "/out/*.*", dos), HostWord::OnNoDrive);
  EXPECT_EQ(files.TranslateHostPath("out/b", dos), HostWord::OnNoDrive);
  EXPECT_EQ(files.TranslateHostPath("in/a", dos), HostWord::OnADrive);
  EXPECT_EQ(dos, "I:\\a");
}

TEST(GetEnv, OtherVariablesAsTheyStandAndUnsetIsEmpty) {
  FileServicesSetup setup = MakeHostSetup("", "/");
  setup.Environment["DELVO"] = "/a:/b";
  FileServices files(std::move(setup));
  // Only PATH is translated: this value looks like a host list too, yet comes back unchanged.
  EXPECT_EQ(files.GetEnv("delvo"), "/a:/b");
  EXPECT_EQ(files.GetEnv("PATH"), "");
  EXPECT_EQ(files.GetEnv("NOTHING"), "");
}

}  // namespace
}  // namespace delvo::testing
