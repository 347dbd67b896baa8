// Host directories as drives on Windows: the enumeration (order, attributes,
// sizes, times), the erase and attribute change of the very entry listed,
// the drive table over the real drives, DELVO.LOG never through a link.
#include "windows/host_drive_windows.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>

#include "dos/dos_error.h"
#include "dos/dos_types.h"
#include "dos/run_end.h"
#include "support/fixture.h"
#include "windows/host_windows.h"
#include "windows/text_out_windows.h"
#include "windows/windows_platform.h"

namespace delvo::testing {
namespace {

// Runs drives made over real scratch directories, and the merging of drive tables. The drive tests
// build a tree, open it with MakeHostDrive, read the root into a Listed, and then work on entries
// by index through the same handle. Several change the files behind the drive's back after the
// listing, to see what Erase makes of it. Paths go through W wherever a test calls Win32 itself.
std::wstring W(const std::string& s) { return std::filesystem::path(s).wstring(); }

// Position i in Names is index i for Dir, which is what lets IndexOf feed Stat, Erase and IdAt.
// Dir is null, and Names empty, when the root could not be opened.
struct Listed {
  std::vector<std::string> Names;
  std::unique_ptr<DirectoryHandle> Dir;
};

Listed ListRoot(Drive& drive) {
  Listed l;
  l.Dir = drive.OpenRoot();
  if (l.Dir == nullptr) return l;
  for (size_t i = 0; i < l.Dir->Count(); ++i) l.Names.emplace_back(l.Dir->NameAt(i));
  return l;
}

// The match is exact, case included. A missing name fails the test but does not stop it: 0 comes
// back, so the caller goes on with the first entry.
size_t IndexOf(const Listed& l, const std::string& name) {
  for (size_t i = 0; i < l.Names.size(); ++i) {
    if (l.Names[i] == name) return i;
  }
  ADD_FAILURE() << name << " not listed";
  return 0;
}

TEST(WindowsHostDrive, SortsWithoutRegardToCaseAndKeepsLongNames) {
  // By byte values Zeta would come before alpha; without regard to case it goes last.
  // A-long-file-name.text stays ahead of alpha because '-' sorts below 'l'.
  const std::string root = MakeTree({{"b.txt"}, {"A-long-file-name.text"}, {"c/"}, {"Zeta"}, {"alpha"}});
  const auto drive = MakeHostDrive(root);
  const Listed l = ListRoot(*drive);
  ASSERT_NE(l.Dir, nullptr);
  // A drive's root has no "." and "..".
  EXPECT_EQ(l.Names, (std::vector<std::string>{"A-long-file-name.text", "alpha", "b.txt", "c", "Zeta"}));
  EXPECT_TRUE(l.Dir->IsDirectoryAt(IndexOf(l, "c")));
  EXPECT_FALSE(l.Dir->IsDirectoryAt(IndexOf(l, "b.txt")));
  const auto sub = l.Dir->OpenSub(IndexOf(l, "c"));
  ASSERT_NE(sub, nullptr);
  // The directory is empty, so its two entries are the dot names; in a subdirectory the real
  // entries start at index 2.
  ASSERT_EQ(sub->Count(), 2u);
  EXPECT_EQ(sub->NameAt(0), ".");
  EXPECT_EQ(sub->NameAt(1), "..");
}

TEST(WindowsHostDrive, RealAttributesSizesAndTimes) {
  const std::string root = MakeTree({{"plain.txt", 5'000'000'000}, {"ro.txt", -1, UtcTime(2001, 2, 3, 4, 5, 6), true},
                                     {"hidden.txt"}, {"sys.txt"}, {"dir/"}});
  ::SetFileAttributesW(W(root + "\\hidden.txt").c_str(), FILE_ATTRIBUTE_HIDDEN);
  ::SetFileAttributesW(W(root + "\\sys.txt").c_str(), FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE);
  const auto drive = MakeHostDrive(root);
  const Listed l = ListRoot(*drive);
  ASSERT_NE(l.Dir, nullptr);
  SearchRec s;
  ASSERT_TRUE(l.Dir->Stat(IndexOf(l, "plain.txt"), s));
  // The low 32 bits alone would read 705032704, so a size that lost its high half fails here.
  EXPECT_EQ(s.Size, 5'000'000'000);  // 64-bit
  EXPECT_TRUE(s.Regular);
  ASSERT_TRUE(l.Dir->Stat(IndexOf(l, "ro.txt"), s));
  // Only the bits in question are compared, as Windows may set others, such as archive, on a new
  // file.
  EXPECT_EQ(s.Attr & (ReadOnly | Directory), ReadOnly);
  EXPECT_EQ(s.Time, PackLocalTime({2001, 2, 3, 4, 5, 6}));  // TZ=UTC
  ASSERT_TRUE(l.Dir->Stat(IndexOf(l, "hidden.txt"), s));
  EXPECT_EQ(s.Attr & (Hidden | SysFile), Hidden);
  ASSERT_TRUE(l.Dir->Stat(IndexOf(l, "sys.txt"), s));
  EXPECT_EQ(s.Attr & (Hidden | SysFile | Archive), SysFile | Archive);
  ASSERT_TRUE(l.Dir->Stat(IndexOf(l, "dir"), s));
  EXPECT_EQ(s.Attr & Directory, Directory);
  EXPECT_FALSE(s.Regular);
}

TEST(WindowsHostDrive, ErasesAReadOnlyFileAndLeavesOthersAlone) {
  const std::string root = MakeTree({{"ro.txt", -1, 0, true}, {"keep.txt"}});
  const auto drive = MakeHostDrive(root);
  // The erase tests keep one order: prepare for writing, list, Stat the entry, then Erase the same
  // index on the same handle.
  ASSERT_EQ(drive->PrepareForWriting(), 0);
  const Listed l = ListRoot(*drive);
  SearchRec s;
  ASSERT_TRUE(l.Dir->Stat(IndexOf(l, "ro.txt"), s));
  EXPECT_EQ(l.Dir->Erase(IndexOf(l, "ro.txt")), 0);
  EXPECT_FALSE(Exists(root + "\\ro.txt"));
  EXPECT_TRUE(Exists(root + "\\keep.txt"));
}

TEST(WindowsHostDrive, AFileReplacedSinceItWasListedIsLeftAlone) {
  const std::string root = MakeTree({{"x.txt", -1, 0, true}});
  const auto drive = MakeHostDrive(root);
  ASSERT_EQ(drive->PrepareForWriting(), 0);
  const Listed l = ListRoot(*drive);
  SearchRec s;
  ASSERT_TRUE(l.Dir->Stat(0, s));
  // Another file under the same name: not the one the user answered for.
  ::SetFileAttributesW(W(root + "\\x.txt").c_str(), FILE_ATTRIBUTE_NORMAL);
  // DeleteFileW refuses a read-only file, hence the reset of the attributes just before.
  ASSERT_TRUE(::DeleteFileW(W(root + "\\x.txt").c_str()));
  { std::ofstream(std::filesystem::path(root) / "x.txt") << "new"; }
  ::SetFileAttributesW(W(root + "\\x.txt").c_str(), FILE_ATTRIBUTE_READONLY);
  // The new file has the listed name and is read-only again, so neither of these can be what gives
  // it away.
  EXPECT_EQ(l.Dir->Erase(0), EntryChanged);
  EXPECT_EQ(ReadFile(root + "\\x.txt"), "new");
  // The read-only bit of the new file is untouched.
  EXPECT_NE(::GetFileAttributesW(W(root + "\\x.txt").c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
}

TEST(WindowsHostDrive, AFailedEraseLeavesTheReadOnlyBit) {
  const std::string root = MakeTree({{"held.txt", -1, 0, true}});
  const auto drive = MakeHostDrive(root);
  ASSERT_EQ(drive->PrepareForWriting(), 0);
  const Listed l = ListRoot(*drive);
  SearchRec s;
  ASSERT_TRUE(l.Dir->Stat(0, s));
  // Held open without delete sharing: the erase is refused.
  const HANDLE h = ::CreateFileW(W(root + "\\held.txt").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                 0, nullptr);
  // Without this open handle nothing would stand in the way of the erase, and the checks below
  // would mean nothing.
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // Sharing only reads makes an open for deletion fail with a sharing violation, which the error
  // table pairs with AccessDenied.
  EXPECT_EQ(l.Dir->Erase(0), AccessDenied);
  ::CloseHandle(h);
  EXPECT_TRUE(Exists(root + "\\held.txt"));
  EXPECT_NE(::GetFileAttributesW(W(root + "\\held.txt").c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
}

// Refused after the checks, once the read-only bit is off for the erase.
bool RefuseDelete(void*) {
  ::SetLastError(ERROR_ACCESS_DENIED);
  // False with the last error set is how a Win32 call reports failure.
  return false;
}
// Taken, but the file stays (as when the host's unlink is refused at close).
bool IgnoreDelete(void*) { return true; }

TEST(WindowsHostDrive, AnEraseRefusedAfterTheChecksPutsTheBitBack) {
  // The first mark reports a failure, the second reports success while the file stays. Erase must
  // answer AccessDenied to both, so a true from the mark does not prove that the file is gone.
  for (const DeleteMark mark : {RefuseDelete, IgnoreDelete}) {
    const std::string root = MakeTree({{"ro.txt", -1, 0, true}});
    const auto drive = MakeHostDrive(root, mark);
    ASSERT_EQ(drive->PrepareForWriting(), 0);
    const Listed l = ListRoot(*drive);
    SearchRec s;
    ASSERT_TRUE(l.Dir->Stat(0, s));
    EXPECT_EQ(l.Dir->Erase(0), AccessDenied);
    EXPECT_EQ(ReadFile(root + "\\ro.txt"), "x");
    EXPECT_NE(::GetFileAttributesW(W(root + "\\ro.txt").c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
  }
}

TEST(WindowsHostDrive, IdentityMatchesTheTextFilesOwn) {
  const std::string root = MakeTree({{"a.txt"}});
  const std::string cwd = root;
  FileServicesSetup setup = MakeHostSetup(DriveFor('T', root), cwd);
  FileId made;
  // The file is made and closed before the root is listed; Names is filled once, so a later file
  // would not be found in it.
  setup.CreateFile("DELVO.LOG", made)->Close();
  const auto drive = MakeHostDrive(root);
  const Listed l = ListRoot(*drive);
  // Two ids that were never filled in could compare equal, so the id must be known before the
  // comparison counts.
  EXPECT_TRUE(made.Known());
  EXPECT_EQ(l.Dir->IdAt(IndexOf(l, "DELVO.LOG")), made);
  EXPECT_NE(l.Dir->IdAt(IndexOf(l, "a.txt")), made);
}

TEST(WindowsDriveTable, DelvoDrivesReplacesARealLetterAndKeepsTheRest) {
  // C: takes the new target in its old place, and t: is slotted in before Z: by letter, whatever
  // its case, with its spelling kept. In the next check both entries for C survive and the
  // malformed one moves to the end.
  EXPECT_EQ(MergeDriveTables("C:=C:\\;Z:=Z:\\", "t:=Z:\\tmp;C:=Z:\\x"), "C:=Z:\\x;t:=Z:\\tmp;Z:=Z:\\");
  // A mistake stays for the table to report as written.
  EXPECT_EQ(MergeDriveTables("C:=C:\\", "nonsense;C:=a;c:=b"), "C:=a;c:=b;nonsense");
  EXPECT_EQ(MergeDriveTables("C:=C:\\", ""), "C:=C:\\");
}

TEST(WindowsDriveTable, TheRealDrivesAndTheProcesssOwnDirectory) {
  const std::string table = WindowsHost().DefaultTable();
  EXPECT_NE(table.find("C:=C:\\"), std::string::npos) << table;
  const std::string root = MakeTree({{"sub/a.txt"}});
  const FileServicesSetup setup = MakeHostSetup("", root + "\\sub");
  EXPECT_TRUE(setup.TableError.empty()) << setup.TableError;
  // The scratch path starts with its drive letter, so the first character of root is the expected
  // current drive.
  EXPECT_EQ(setup.CurrentDrive, root[0]);
  ASSERT_FALSE(setup.CurrentDir.empty());
  // CurrentDir holds the path in parts, the innermost directory last.
  EXPECT_EQ(setup.CurrentDir.back(), "sub");
}

}  // namespace
}  // namespace delvo::testing
