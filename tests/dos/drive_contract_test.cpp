// One enumeration contract over both drive implementations: the same tree as
// host directories and as a FAT image gives the same runs, byte for byte.
#include <gtest/gtest.h>

#include "dos/drive.h"
#include "support/fat_image.h"
#include "support/fixture.h"

namespace delvo::testing {
namespace {

// The tree, in the order a host directory sorts it, so that the image's
// directory order is the same.
const std::vector<TreeEntry>& Tree() {
  static const std::vector<TreeEntry> tree = {
      {"A.TXT", -1, 0, false, "alpha"},
      {"DIR1/"},
      {"DIR1/B.TXT", -1, 0, false, "bravo!"},
      {"DIR1/SUB/"},
      {"DIR1/SUB/C.DAT", -1, UtcTime(2001, 2, 3, 4, 5, 6), false, "charlie"},
      {"DIR1/SUB/D.TXT", -1, 0, true, "d"},
      {"R.TXT", -1, UtcTime(1999, 12, 31, 23, 59, 58), true, "read-only"},
      {"Z.TXT", -1, 0, false, "zulu"},
  };
  return tree;
}

std::string HostDrive() { return "X:=" + MakeTree(Tree()); }

std::string ImageDrive() {
  const std::string image = EmptyImage("-f 1440");
  // Directories stamped with the host tree's default time.
  const std::string stamp = "SOURCE_DATE_EPOCH=" + std::to_string(DefaultMTime) + " ";
  for (const TreeEntry& e : Tree()) {
    if (e.Path.back() == '/') {
      Tool(stamp + "mmd -i " + Quote(image) + " " + Quote("::/" + e.Path.substr(0, e.Path.size() - 1)));
      continue;
    }
    const int64_t mtime = e.MTime == 0 ? DefaultMTime : e.MTime;
    const std::string when = Tool("date -u -d @" + std::to_string(mtime) + " '+%Y-%m-%d %H:%M:%S'");
    PutFile(image, "/" + e.Path, e.Content, when.substr(0, when.size() - 1));
    if (e.ReadOnly) Tool("mattrib -i " + Quote(image) + " +r " + Quote("::/" + e.Path));
  }
  return "X:=" + image;
}

struct ContractCase {
  const char* Name;
  std::vector<std::string> Args;
  std::string Keys;
};

void PrintTo(const ContractCase& c, std::ostream* os) { *os << c.Name; }

class DriveContract : public ::testing::TestWithParam<ContractCase> {};

TEST_P(DriveContract, HostDirectoriesAndFatImageAgree) {
  const ContractCase& c = GetParam();
  RunResult results[2];
  const std::string drives[2] = {HostDrive(), ImageDrive()};
  // Keys: each listed entry's poll takes one, then each question one.
  for (int i = 0; i < 2; ++i) {
    TestConsole screen;
    InProcessRun run{c.Args, drives[i]};
    run.Cwd = "/";
    run.Keys = c.Keys;
    results[i] = RunInProcess(run, screen);
  }
  EXPECT_EQ(results[0].ExitCode, results[1].ExitCode);
  EXPECT_EQ(results[1].Stdout, results[0].Stdout);
  EXPECT_EQ(results[1].Report, results[0].Report);
  // A missing start directory ends the run (3) before the header.
  if (results[0].ExitCode == 0) {
    EXPECT_NE(results[0].Stdout.find("Searching for"), std::string::npos);
  }
  // The files left afterwards agree too (the delete cases changed them). Not
  // the directories: a host directory's time moves when an entry goes, a FAT
  // directory entry keeps its stored time.
  std::string after[2];
  for (int i = 0; i < 2; ++i) {
    TestConsole screen;
    InProcessRun run{{"x:\\*.*"}, drives[i]};
    run.Cwd = "/";
    after[i] = RunInProcess(run, screen).Stdout;
  }
  EXPECT_EQ(after[1], after[0]);
}

INSTANTIATE_TEST_SUITE_P(
    Drives, DriveContract,
    ::testing::Values(ContractCase{"WholeTree", {"x:\\*.*"}},
                      ContractCase{"WithDirectoriesAndDots", {"x:\\*.*", "/f"}},
                      ContractCase{"Subdirectory", {"x:\\dir1\\*.*", "/f", "/c"}},
                      ContractCase{"DirectoryNamesWithoutCase", {"x:\\Dir1\\sUb\\*.dat"}},
                      ContractCase{"SingleCharacterMask", {"x:\\?.txt"}},
                      ContractCase{"ExtensionMask", {"x:\\*.dat"}},
                      ContractCase{"MissingDirectory", {"x:\\nothere\\*.*"}},
                      ContractCase{"DotsOnlyMask", {"x:\\dir1\\sub\\??", "/f"}},
                      ContractCase{"DeleteWithoutPrompt", {"x:\\dir1\\*.txt", "/dy"}, "xyx"},
                      ContractCase{"DeleteWithPrompt", {"x:\\*.txt", "/d"}, "xynxyxnxyyxy"}),
    [](const auto& p) { return std::string(p.param.Name); });

}  // namespace
}  // namespace delvo::testing
