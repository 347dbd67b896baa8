// FindFirst and FindNext: masks, the subdirectory pass, and the end of an enumeration.
#include "dos/find.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dos/dos_error.h"
#include "linux/linux_platform.h"
#include "support/fixture.h"

namespace delvo::testing {
namespace {

// Builds a small tree on drive X: and checks which names an enumeration yields, in order. Names
// drains one through FindNext, marks directories with a slash and expects NoMoreFiles at the end,
// so a search that stops on another error fails the test.
std::vector<std::string> Names(DirectoryHandle* dir, const std::string& mask, bool typeOnly) {
  std::vector<std::string> names;
  SearchRec S;
  int err = typeOnly ? FindFirstType(dir, mask, S) : FindFirst(dir, mask, AnyFile, S);
  for (; err == 0; err = FindNext(S)) names.push_back(S.Name + ((S.Attr & Directory) ? "/" : ""));
  EXPECT_EQ(err, NoMoreFiles);
  return names;
}

TEST(Find, SubdirectoryPassGivesTheDirectoriesOnly) {
  const std::string root = MakeTree({{"D/b.txt"}, {"D/A/"}, {"D/c/"}, {"D/z.dat"}, {"D/link.txt"}});
  FileServices files(MakeHostSetup(DriveFor('X', root), root));
  std::unique_ptr<DirectoryHandle> dir = files.OpenDirectory("X:\\D\\");
  ASSERT_NE(dir, nullptr);
  EXPECT_EQ(Names(dir.get(), "*.*", true), (std::vector<std::string>{"./", "../", "A/", "c/"}));
  // Entries come back sorted, not in the order MakeTree was given them: z.dat is listed before
  // link.txt there but follows it here.
  EXPECT_EQ(Names(dir.get(), "*.*", false),
            (std::vector<std::string>{"./", "../", "A/", "b.txt", "c/", "link.txt", "z.dat"}));
  EXPECT_EQ(Names(dir.get(), "*.TXT", false), (std::vector<std::string>{"b.txt", "link.txt"}));
}

TEST(Find, NoDirectoryAnswersPathNotFound) {
  SearchRec S;
  EXPECT_EQ(FindFirst(nullptr, "*.*", AnyFile, S), PathNotFound);
  EXPECT_EQ(FindFirstType(nullptr, "*.*", S), PathNotFound);
  // S comes from two failed searches, yet FindNext must still end cleanly with NoMoreFiles.
  EXPECT_EQ(FindNext(S), NoMoreFiles);
}

}  // namespace
}  // namespace delvo::testing
