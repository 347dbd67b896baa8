// FAT image drives in whole runs: listings against mdir, attributes, the
// label, dot entries, deletes checked with fsck.fat, MBR images, corrupt and
// locked images.
#include "fat/fat_drive.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>

#include "dos/dos_error.h"
#include "dos/find.h"
#include "linux/fat_image_linux.h"
#include "linux/linux_platform.h"
#include "run/run.h"
#include "support/string_text_out.h"
#include "support/test_console.h"
#include "support/fat_image.h"
#include "support/fixture.h"

namespace delvo::testing {
namespace {

RunResult RunOn(const std::vector<std::string>& args, const std::string& drives, const std::string& keys = "") {
  TestConsole screen;
  InProcessRun run{args, drives};
  run.Cwd = "/";
  run.Keys = keys;
  RunResult r = RunInProcess(run, screen);
  EXPECT_EQ(screen.KeysLeft(), 0u) << "keys left unread";
  return r;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

bool HasLine(const std::string& text, const std::string& line) {
  const auto lines = Lines(text);
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// ---- Listing against mdir ----

struct Listed {
  std::string Dir, Name, Size, Date, Time;
  bool operator==(const Listed&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Listed& l) {
  return os << l.Dir << "|" << l.Name << "|" << l.Size << "|" << l.Date << "|" << l.Time;
}

// mdir -/ -a: "Directory for ::/DIR1" heads each directory; entry lines are
// base, extension (when there is one), size or <DIR>, yyyy-mm-dd, h:mm and
// the long name.
std::vector<Listed> MdirListing(const std::string& image) {
  std::vector<Listed> out;
  std::string dir;
  for (const std::string& line : Lines(Tool("mdir -/ -a -i " + Quote(image) + " ::/"))) {
    if (line.rfind("Directory for ::", 0) == 0) {
      dir = line.substr(16);
      if (dir.back() != '/') dir += '/';
      continue;
    }
    if (line.empty() || line[0] == ' ') continue;
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string word; words >> word;) w.push_back(word);
    if (w.size() < 4) continue;
    Listed l;
    l.Dir = dir;
    size_t at = 1;
    l.Name = w[0];
    const bool sizeNext = w[1] == "<DIR>" || std::all_of(w[1].begin(), w[1].end(), ::isdigit);
    if (!sizeNext) l.Name += "." + w[at++];
    l.Size = w[at++];
    const std::string date = w[at++];  // yyyy-mm-dd
    l.Date = date.substr(5, 2) + "/" + date.substr(8, 2) + "/" + date.substr(0, 4);
    l.Time = w[at];
    // mdir shows names in code page 850, where E5 is "Õ"; code page 437 makes it "σ".
    if (l.Name.rfind("Õ", 0) == 0) l.Name = "σ" + l.Name.substr(std::string("Õ").size());
    // mdir applies the NT lower-case bits (readme.txt); DELVO lists the name as stored.
    for (char& ch : l.Name) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    out.push_back(l);
  }
  return out;
}

// DELVO's listing of the same tree with /f /c, one record per line, the
// directories in mdir's order (pre-order) rather than the walk's post-order.
std::vector<Listed> DelvoListing(const std::string& stdoutText) {
  std::map<std::string, std::vector<Listed>> byDir;
  for (const std::string& full : Lines(stdoutText)) {
    // The name takes 12 characters, which may be more bytes than that.
    size_t cut = 0;
    for (int chars = 0; cut < full.size() && chars < 12; ++chars) {
      do ++cut;
      while (cut < full.size() && (static_cast<unsigned char>(full[cut]) & 0xC0) == 0x80);
    }
    const std::string line = std::string(12, '#') + full.substr(cut);
    if (line.size() < 50 || line[12] != ' ' || line[44] != ':') continue;
    Listed l;
    std::string name = full.substr(0, cut);
    name.erase(0, name.find_first_not_of(' '));
    l.Name = name;
    std::string size = line.substr(13, 9);
    size.erase(0, size.find_first_not_of(' '));
    l.Size = size;
    l.Date = line.substr(28, 10);
    std::string time = line.substr(39, 8);
    time.erase(0, time.find_first_not_of(' '));
    l.Time = time;
    std::string dir = line.substr(49);  // "A:\DIR1\" -> "/DIR1/"
    dir = dir.substr(2);
    std::replace(dir.begin(), dir.end(), '\\', '/');
    l.Dir = dir;
    byDir[dir].push_back(l);
  }
  std::vector<Listed> out;
  for (auto& [dir, entries] : byDir) out.insert(out.end(), entries.begin(), entries.end());
  return out;
}

class FatListing : public ::testing::TestWithParam<int> {};

TEST_P(FatListing, MatchesMdirNamesSizesDatesAndTimes) {
  const std::string image = FixtureImage(GetParam());
  const RunResult r = RunOn({"a:\\*.*", "/f", "/c"}, "A:=" + image);
  ASSERT_EQ(r.ExitCode, 0) << r.Report;
  std::vector<Listed> mdir = MdirListing(image);
  std::vector<Listed> delvo = DelvoListing(r.Stdout);
  // Both sides in directory-path order, each directory in its stored order.
  std::stable_sort(mdir.begin(), mdir.end(), [](const Listed& a, const Listed& b) { return a.Dir < b.Dir; });
  std::stable_sort(delvo.begin(), delvo.end(), [](const Listed& a, const Listed& b) { return a.Dir < b.Dir; });
  ASSERT_GT(mdir.size(), 60u);
  EXPECT_EQ(delvo, mdir);
}

INSTANTIATE_TEST_SUITE_P(Fat, FatListing, ::testing::Values(12, 16, 32),
                         [](const ::testing::TestParamInfo<int>& p) { return "Fat" + std::to_string(p.param); });

TEST(FatListing, ShowsTheAttributeLineOfARealSystemFile) {
  const std::string image = EmptyImage("-f 1440");
  PutFile(image, "/IO.SYS", std::string(512, 'x'), "1993-05-31 06:00:00");
  Tool("mattrib -i " + Quote(image) + " +r +h +s +a ::/IO.SYS");
  const RunResult r = RunOn({"c:\\*.*", "/c"}, "C:=" + image);
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_EQ(r.Stdout,
            "Searching for *.* in C:\\\r\n"
            "\r\n"
            "      IO.SYS       512 RHSA 05/31/1993     6:00  C:\\\r\n"
            "\r\n"
            "1 file(s) found occupying 512 byte(s)\r\n");
}

TEST(FatListing, NeverListsTheVolumeLabelButEnumeratesIt) {
  const std::string image = FixtureImage(12);
  for (const char* mask : {"a:\\*.*", "a:\\fixture", "a:\\fixture.*"}) {
    const RunResult r = RunOn({mask, "/f"}, "A:=" + image);
    const auto lines = Lines(r.Stdout);
    // Only the header may name it.
    EXPECT_EQ(std::count_if(lines.begin() + 1, lines.end(),
                            [](const std::string& line) { return line.find("fixture") != std::string::npos; }),
              0)
        << mask << "\n" << r.Stdout;
  }
  EXPECT_TRUE(HasLine(RunOn({"a:\\fixture.*"}, "A:=" + image).Stdout, "0 file(s) found occupying 0 byte(s)"));
  // The label is an entry of the root with the VolumeID bit: the walks drop it.
  std::unique_ptr<Drive> drive = MakeFatImageDrive(image);
  ASSERT_NE(drive, nullptr);
  std::unique_ptr<DirectoryHandle> root = drive->OpenRoot();
  SearchRec S;
  ASSERT_EQ(FindFirst(root.get(), "fixture", AnyFile, S), 0);
  EXPECT_EQ(S.Name, "FIXTURE");
  EXPECT_EQ(S.Attr & VolumeID, VolumeID);
}

TEST(FatListing, ArchiveSwitchFollowsTheStoredArchiveBits) {
  const std::string image = FixtureImage(16);
  const RunResult all = RunOn({"a:\\*.txt"}, "A:=" + image);
  const RunResult archived = RunOn({"a:\\*.txt", "/z"}, "A:=" + image);
  EXPECT_NE(all.Stdout.find("plain.txt"), std::string::npos);
  EXPECT_EQ(archived.Stdout.find("plain.txt"), std::string::npos);
  EXPECT_NE(archived.Stdout.find("hello.txt"), std::string::npos);
  // Clearing the bit with mattrib drops a file from /z, setting it brings it back.
  Tool("mattrib -i " + Quote(image) + " -a ::/HELLO.TXT");
  Tool("mattrib -i " + Quote(image) + " +a ::/PLAIN.TXT");
  const RunResult after = RunOn({"a:\\*.txt", "/z"}, "A:=" + image);
  EXPECT_EQ(after.Stdout.find("hello.txt"), std::string::npos);
  EXPECT_NE(after.Stdout.find("plain.txt"), std::string::npos);
}

TEST(FatListing, DotEntriesComeFromTheDirectoryAndNotInTheRoot) {
  const std::string image = FixtureImage(32);
  const RunResult sub = RunOn({"a:\\dir1\\sub2\\deep3\\*.*", "/f"}, "A:=" + image);
  EXPECT_EQ(sub.Stdout,
            "Searching for *.* in a:\\dir1\\sub2\\deep3\\\r\n"
            "\r\n"
            "           .     <dir>      01/01/2000     0:00  a:\\dir1\\sub2\\deep3\\\r\n"
            "          ..     <dir>      01/01/2000     0:00  a:\\dir1\\sub2\\deep3\\\r\n"
            "     big.dat      5000    a 05/05/2005     5:05  a:\\dir1\\sub2\\deep3\\\r\n"
            "\r\n"
            "3 file(s) found occupying 5000 byte(s)\r\n");
  const RunResult root = RunOn({"a:\\*.*", "/f"}, "A:=" + image);
  for (const std::string& line : Lines(root.Stdout)) {
    if (line.size() > 50 && line.substr(49) == "a:\\") {
      EXPECT_NE(line.substr(0, 13), "           . ") << line;
      EXPECT_NE(line.substr(0, 13), "          .. ") << line;
    }
  }
  EXPECT_TRUE(HasLine(root.Stdout, "        dir1     <dir>      01/01/2000     0:00  a:\\"));
}

TEST(FatListing, NamesAreMatchedWithoutCaseAndShownInCodePage437) {
  const std::string image = FixtureImage(12);
  // The 0x05 first byte stands for E5, code page 437 "σ"; it is matched as UTF-8.
  const RunResult r = RunOn({"a:\\σe5name.*", "/c"}, "A:=" + image);
  EXPECT_TRUE(HasLine(r.Stdout, " σE5NAME.TXT        19    A 01/01/2000     0:00  A:\\")) << r.Stdout;
  const RunResult lower = RunOn({"a:\\Dir1\\SUB2\\alongf~1.*"}, "A:=" + image);
  EXPECT_TRUE(HasLine(lower.Stdout, "alongf~1.tex         9    a 02/22/2022    22:22  a:\\dir1\\sub2\\")) << lower.Stdout;
}

TEST(FatListing, ZeroDateShowsAsNoDate) {
  const std::string image = FixtureImage(16);
  const RunResult r = RunOn({"a:\\zerodate.txt"}, "A:=" + image);
  EXPECT_TRUE(HasLine(r.Stdout, "zerodate.txt        19    a 00/00/1980     0:00  a:\\")) << r.Stdout;
}

TEST(FatListing, DiskFreeAndSizeComeFromTheFat) {
  const std::string image = FixtureImage(16);
  std::unique_ptr<Drive> drive = MakeFatImageDrive(image);
  ASSERT_NE(drive, nullptr);
  EXPECT_EQ(drive->FreeBytes(), MdirFreeBytes(image));
  EXPECT_EQ(drive->FreeBytes(), (32481 - 74) * 512);  // fsck.fat: 74 of 32481 clusters used
  EXPECT_EQ(drive->TotalBytes(), 32481 * 512);
  // /a walks image drives from C: on, in their order; A: is not among them.
  const std::string other = FixtureImage(12);
  const RunResult r = RunOn({"hello.txt", "/a"}, "A:=" + other + ";D:=" + image + ";C:=" + other);
  EXPECT_EQ(Lines(r.Stdout)[2], "   hello.txt        13    a 02/03/2001     4:05  c:\\");
  EXPECT_EQ(Lines(r.Stdout)[3], "   hello.txt        13    a 02/03/2001     4:05  d:\\");
  EXPECT_TRUE(HasLine(r.Stdout, "2 file(s) found occupying 26 byte(s)"));
}

TEST(FatListing, ReadsTheHeadOfFilesThroughTheirChains) {
  const std::string image = EmptyImage("-f 1440");
  // PKLITE's mark near the start of an executable, behind a cluster of other
  // files so the chain is not at the first cluster.
  PutFile(image, "/FILLER.BIN", std::string(700, 'f'));
  std::string exe(3000, '\0');
  exe[0] = 'M';
  exe[1] = 'Z';
  const std::string mark = "PKLITE Copr.";
  std::copy(mark.begin(), mark.end(), exe.begin() + 30);
  PutFile(image, "/TOOL.EXE", exe);
  const RunResult r = RunOn({"a:\\*.*", "/k"}, "A:=" + image);
  EXPECT_NE(r.Stdout.find("(PK-Lite)     tool.exe"), std::string::npos) << r.Stdout;
  EXPECT_EQ(r.Stdout.find("filler.bin"), std::string::npos);
}

// ---- Deleting ----

struct DeleteCase {
  int Bits;
  bool Prompt;  // /d rather than /dy
};

void PrintTo(const DeleteCase& c, std::ostream* os) { *os << "FAT" << c.Bits << (c.Prompt ? " /d" : " /dy"); }

class FatDelete : public ::testing::TestWithParam<DeleteCase> {};

TEST_P(FatDelete, ErasesLongNamedFragmentedAndReadOnlyFilesCleanly) {
  const DeleteCase c = GetParam();
  const std::string image = FixtureImage(c.Bits);
  const std::string drives = "A:=" + image;
  const int64_t freeBefore = MdirFreeBytes(image);
  const int64_t ownFreeBefore = MakeFatImageDrive(image)->FreeBytes();
  // FRAG.BIN really is in two runs of clusters, such as "<70-71> <73-76>".
  EXPECT_NE(Tool("mshowfat -i " + Quote(image) + " ::/FRAG.BIN").find("> <"), std::string::npos);
  const std::string mode = c.Prompt ? "/d" : "/dy";
  // Each file is polled once before its question; a read-only one is asked twice.
  const std::string plain = c.Prompt ? "yy" : "y";
  struct Target {
    std::string FileSpec, Keys, Gone;
  };
  const std::vector<Target> targets = {
      {"a:\\rootlo~1.txt", plain, "::/Root long name.txt"},
      {"a:\\frag.bin", plain, "::/FRAG.BIN"},
      {"a:\\ro.txt", plain + "y", "::/RO.TXT"},
      {"a:\\dir1\\sub2\\alongf~1.tex", plain, "::/DIR1/SUB2/A long file name.text"},
  };
  for (const Target& t : targets) {
    const RunResult r = RunOn({t.FileSpec, mode}, drives, t.Keys);
    EXPECT_EQ(r.ExitCode, 0) << t.FileSpec << " " << r.Report;
    EXPECT_NE(r.Stdout.find("1 file(s) deleted for"), std::string::npos) << t.FileSpec << "\n" << r.Stdout;
  }
  std::string fsck;
  EXPECT_EQ(Fsck(image, fsck), 0) << fsck;
  const std::vector<std::string> paths = MdirPaths(image);
  for (const Target& t : targets) {
    EXPECT_EQ(std::find(paths.begin(), paths.end(), t.Gone), paths.end()) << t.Gone;
  }
  // 21, 3000, 9 and 9 bytes in 512-byte clusters: 1 + 6 + 1 + 1 clusters.
  EXPECT_EQ(MdirFreeBytes(image) - freeBefore, 9 * 512);
  EXPECT_EQ(MakeFatImageDrive(image)->FreeBytes() - ownFreeBefore, 9 * 512);

  bool ok = false;
  EXPECT_EQ(ReadBack(image, "/HELLO.TXT", ok), "Hello, FAT!\r\n");
  EXPECT_TRUE(ok);
  std::string big;
  for (int i = 0; i < 500; ++i) {
    char line[16];
    std::snprintf(line, sizeof line, "%09d\n", i);
    big += line;
  }
  EXPECT_EQ(ReadBack(image, "/DIR1/SUB2/DEEP3/BIG.DAT", ok), big);
  EXPECT_EQ(ReadBack(image, "/SPACER.BIN", ok), big.substr(0, 512));
  for (int i = 1; i <= 40; ++i) {
    char name[32], content[16];
    std::snprintf(name, sizeof name, "/MANY/F%02d.TXT", i);
    std::snprintf(content, sizeof content, "file %02d\n", i);
    EXPECT_EQ(ReadBack(image, name, ok), content) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(Fat, FatDelete,
                         ::testing::Values(DeleteCase{12, false}, DeleteCase{12, true}, DeleteCase{16, false},
                                           DeleteCase{16, true}, DeleteCase{32, false}, DeleteCase{32, true}),
                         [](const auto& p) {
                           return "Fat" + std::to_string(p.param.Bits) + (p.param.Prompt ? "Prompt" : "NoPrompt");
                         });

TEST(FatDelete, WholeTreeWithoutPromptLeavesACleanImage) {
  const std::string image = FixtureImage(32);
  // Every file of the tree; the read-only ones are kept by answering n. Every
  // entry's poll takes a key too: 68 entries (the label among them) and two questions.
  const RunResult r = RunOn({"a:\\*.*", "/dy"}, "A:=" + image, std::string(70, 'n'));
  EXPECT_EQ(r.ExitCode, 0) << r.Report;
  std::string fsck;
  EXPECT_EQ(Fsck(image, fsck), 0) << fsck;
  const std::vector<std::string> paths = MdirPaths(image);
  EXPECT_EQ(paths, (std::vector<std::string>{"::/DIR1/", "::/MANY/", "::/RO.TXT", "::/SYSTEM.SYS", "::/DIR1/SUB2/",
                                             "::/DIR1/SUB2/DEEP3/"}));
}

TEST(FatDelete, OnlyTheNamedImageIsOpenedForWriting) {
  const std::string walked = FixtureImage(12);
  const std::string other = FixtureImage(16);
  // The other image is held by someone else, but the run does not walk it.
  const int fd = ::open(other.c_str(), O_RDONLY);
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  const RunResult r = RunOn({"a:\\hello.txt", "/dy"}, "A:=" + walked + ";B:=" + other, "y");
  ::close(fd);
  EXPECT_EQ(r.ExitCode, 0) << r.Report;
  EXPECT_NE(r.Stdout.find("1 file(s) deleted"), std::string::npos);
}

struct MkfsCase {
  const char* Name;
  const char* Options;
  const char* SizeKiB;
};

void PrintTo(const MkfsCase& c, std::ostream* os) { *os << c.Name; }

class FatMkfsDelete : public ::testing::TestWithParam<MkfsCase> {};

// mkfs.fat lays volumes out unlike mformat (4 or 32 reserved sectors, its own
// FSInfo, larger sectors): a delete there is clean too.
TEST_P(FatMkfsDelete, LeavesACleanImage) {
  const std::string image = NewScratchDir() + "/mkfs.img";
  Tool(std::string("mkfs.fat -C -n MKFS -i 0BADF00D ") + GetParam().Options + " " + Quote(image) + " " +
        GetParam().SizeKiB + " >/dev/null");
  PutFile(image, "/KEEP.TXT", "kept\n");
  PutFile(image, "/A mixed Name.txt", std::string(5000, 'm'));
  PutFile(image, "/LAST.TXT", "last\n");
  const RunResult r = RunOn({"a:\\amixed~1.txt", "/dy"}, "A:=" + image);
  EXPECT_NE(r.Stdout.find("1 file(s) deleted for 5000 total byte(s)"), std::string::npos) << r.Stdout;
  std::string fsck;
  EXPECT_EQ(Fsck(image, fsck), 0) << fsck;
  EXPECT_EQ(MdirPaths(image), (std::vector<std::string>{"::/KEEP.TXT", "::/LAST.TXT"}));
  bool ok = false;
  EXPECT_EQ(ReadBack(image, "/LAST.TXT", ok), "last\n");
}

INSTANTIATE_TEST_SUITE_P(Fat, FatMkfsDelete,
                         ::testing::Values(MkfsCase{"Fat12", "-F 12 -s 1", "1440"}, MkfsCase{"Fat16", "-F 16 -s 1", "16384"},
                                           MkfsCase{"Fat32", "-F 32 -s 1", "34000"},
                                           MkfsCase{"Fat16Sectors4096", "-F 16 -S 4096", "65536"}),
                         [](const auto& p) { return std::string(p.param.Name); });

// ---- MBR images and partitions ----

TEST(FatImage, FindsTheFirstFatPartitionOrTheNamedOne) {
  const std::string disk = FixtureImage(32, true);
  for (const std::string& target : {disk, disk + "@1"}) {
    const RunResult r = RunOn({"a:\\hello.txt"}, "A:=" + target);
    EXPECT_TRUE(HasLine(r.Stdout, "   hello.txt        13    a 02/03/2001     4:05  a:\\")) << target;
  }
  for (const std::string& target : {disk + "@2", disk + "@0", disk + "@5"}) {
    EXPECT_TRUE(MakeHostSetup("A:=" + target, "/").Drives.empty()) << target;
  }
  // A raw volume has no partition table.
  EXPECT_TRUE(MakeHostSetup("A:=" + FixtureImage(12) + "@1", "/").Drives.empty());
}

TEST(FatImage, DeletesInsideAPartitionCleanly) {
  const std::string disk = FixtureImage(16, true);
  const RunResult r = RunOn({"a:\\frag.bin", "/dy"}, "A:=" + disk + "@1", "y");
  EXPECT_EQ(r.ExitCode, 0) << r.Report;
  std::string fsck;
  EXPECT_EQ(Fsck(disk, fsck, 2048 * 512), 0) << fsck;
  const std::vector<std::string> paths = MdirPaths(disk + "@@1M");
  EXPECT_EQ(std::find(paths.begin(), paths.end(), "::/FRAG.BIN"), paths.end());
  EXPECT_NE(std::find(paths.begin(), paths.end(), "::/HELLO.TXT"), paths.end());
}

// ---- Corrupt images ----

struct Corruption {
  const char* Name;
  size_t Offset;          // into the FAT12 fixture; SIZE_MAX truncates instead
  std::vector<uint8_t> Bytes;
  size_t TruncateTo;
  bool Drive;             // whether a drive is still made
};

void PrintTo(const Corruption& c, std::ostream* os) { *os << c.Name; }

class FatCorrupt : public ::testing::TestWithParam<Corruption> {};

// Known places in the FAT12 fixture (1.44 MB floppy).
constexpr size_t BootSector = 0;
constexpr size_t Fat1 = 0x200;
constexpr size_t Root = 0x2600;

TEST_P(FatCorrupt, NeverCrashesAndStaysInsideTheImage) {
  const Corruption c = GetParam();
  const std::string image = FixtureImage(12);
  std::vector<uint8_t> bytes = ReadBytes(image);
  if (c.TruncateTo != 0) bytes.resize(c.TruncateTo);
  std::copy(c.Bytes.begin(), c.Bytes.end(), bytes.begin() + static_cast<std::ptrdiff_t>(c.Offset));
  WriteBytes(image, bytes);
  EXPECT_EQ(MakeHostSetup("A:=" + image, "/").Drives.size(), c.Drive ? 1u : 0u);
  // Listing with the detection (reads every file's head), then deleting all.
  const RunResult list = RunOn({"a:\\*.*", "/f", "/k"}, "A:=" + image);
  // An image that makes no drive: the drive letter is invalid (15).
  EXPECT_TRUE(list.ExitCode == 0 || list.ExitCode == 100 || (!c.Drive && list.ExitCode == 15)) << list.ExitCode;
  TestConsole screen;
  InProcessRun del{{"a:\\*.*", "/dy"}, "A:=" + image};
  del.Cwd = "/";
  del.Keys = std::string(64, 'y');
  const RunResult erased = RunInProcess(del, screen);
  EXPECT_TRUE(erased.ExitCode == 0 || erased.ExitCode == 100 || (!c.Drive && erased.ExitCode == 15))
      << erased.ExitCode << " " << erased.Report;
  EXPECT_EQ(ReadBytes(image).size(), bytes.size());
}

INSTANTIATE_TEST_SUITE_P(
    Fat, FatCorrupt,
    ::testing::Values(
        Corruption{"TruncatedInTheFat", 0, {}, 0x400, false},
        Corruption{"TruncatedInTheData", 0, {}, 0x5000, true},
        Corruption{"ZeroBytesPerSector", BootSector + 11, {0, 0}, 0, false},
        Corruption{"OddSectorsPerCluster", BootSector + 13, {3}, 0, false},
        Corruption{"NoFats", BootSector + 16, {0}, 0, false},
        Corruption{"HugeFatSize", BootSector + 22, {0xFF, 0xFF}, 0, false},
        Corruption{"NoJump", BootSector, {0}, 0, false},
        // FAT entries 2.. made a loop 2 -> 3 -> 2 and a link past the end.
        Corruption{"ChainLoop", Fat1 + 3, {0x03, 0x20, 0x00, 0xFF, 0xFF, 0xFF}, 0, true},
        Corruption{"LinksPastTheEnd", Fat1 + 3, {0xFE, 0xFF, 0xFF, 0xFE, 0xFF, 0xFF}, 0, true},
        // Root entries pointing at cluster 0xFFFF / a size far past the chain.
        Corruption{"StartClusterOutOfRange", Root + 32 * 1 + 26, {0xFF, 0x0F}, 0, true},
        Corruption{"SizePastTheChain", Root + 32 * 3 + 28, {0xFF, 0xFF, 0xFF, 0x7F}, 0, true},
        // Long-name garbage: every slot of the first root sector claims to be a part.
        Corruption{"OrphanLongNameParts", Root + 32 * 4 + 11, {0x0F}, 0, true}),
    [](const auto& p) { return std::string(p.param.Name); });

TEST(FatCorrupt, ADirectoryLoopEndsThatEnumeration) {
  const std::string image = FixtureImage(16);
  // SUB2 (inside DIR1) made to point back at DIR1's first cluster.
  std::vector<uint8_t> bytes = ReadBytes(image);
  const std::string dir1 = "DIR1       ";
  const std::string sub2 = "SUB2       ";
  auto find = [&](const std::string& name) {
    return static_cast<size_t>(std::search(bytes.begin(), bytes.end(), name.begin(), name.end()) - bytes.begin());
  };
  const size_t d = find(dir1), s = find(sub2);
  ASSERT_LT(s, bytes.size());
  bytes[s + 26] = bytes[d + 26];
  bytes[s + 27] = bytes[d + 27];
  WriteBytes(image, bytes);
  const RunResult r = RunOn({"a:\\*.*", "/f"}, "A:=" + image);
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_TRUE(HasLine(r.Stdout, "        sub2     <dir>      01/01/2000     0:00  a:\\dir1\\"));
  EXPECT_EQ(r.Stdout.find("a:\\dir1\\sub2\\"), std::string::npos) << r.Stdout;
  EXPECT_EQ(r.Notices, std::vector<std::string>{"cannot read a:\\dir1\\sub2\\: disk read error"});
}

TEST(FatCorrupt, ADirectorySharedByTwoEntriesIsEnteredOnce) {
  const std::string image = FixtureImage(12);
  // MANY made to point at DIR1's cluster: DIR1's tree is walked once, as DIR1.
  std::vector<uint8_t> bytes = ReadBytes(image);
  const std::string dir1 = "DIR1       ", many = "MANY       ";
  const size_t d = static_cast<size_t>(std::search(bytes.begin(), bytes.end(), dir1.begin(), dir1.end()) - bytes.begin());
  const size_t m = static_cast<size_t>(std::search(bytes.begin(), bytes.end(), many.begin(), many.end()) - bytes.begin());
  ASSERT_LT(m, bytes.size());
  bytes[m + 26] = bytes[d + 26];
  bytes[m + 27] = bytes[d + 27];
  WriteBytes(image, bytes);
  const RunResult r = RunOn({"a:\\*.*", "/f"}, "A:=" + image);
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_TRUE(HasLine(r.Stdout, "     big.dat      5000    a 05/05/2005     5:05  a:\\dir1\\sub2\\deep3\\"));
  EXPECT_EQ(r.Stdout.find("a:\\many\\"), std::string::npos) << r.Stdout;
  EXPECT_EQ(r.Notices, std::vector<std::string>{"cannot read a:\\many\\: disk read error"});
}

TEST(FatCorrupt, AnImageCutShortAfterItWasOpenedIsSaidWhereItIsMissed) {
  // The drive is made (the boot sector read), then the image loses its end
  // from MANY's second cluster on: that read comes back short.
  const std::string image = FixtureImage(16);
  FileServicesSetup setup = MakeHostSetup("A:=" + image, "/");
  ASSERT_EQ(setup.Drives.size(), 1u);
  std::string mshowfat = Tool("mshowfat -i " + Quote(image) + " ::/MANY");  // "::/MANY <5> <68-69>"
  const size_t open = mshowfat.find('<', mshowfat.find('>'));
  ASSERT_NE(open, std::string::npos) << mshowfat;
  const int second = std::stoi(mshowfat.substr(open + 1));
  // FAT16 fixture: one 512-byte sector a cluster, data from sector 287.
  ASSERT_EQ(::truncate(image.c_str(), (287 + (second - 2)) * 512), 0);
  RunResult r;
  setup.OpenStdout = [&r] { return std::make_unique<StringTextOut>(r.Stdout); };
  FileServices files(std::move(setup));
  TestConsole screen;
  const std::vector<std::string> args = {"a:\\*.*"};
  Platform platform{files, screen, screen, args, [&r](std::string_view line) { r.Report.assign(line); },
                    [&r](std::string_view line) { r.Notices.emplace_back(line); }};
  r.ExitCode = RunDelvo(platform);
  EXPECT_EQ(r.ExitCode, 0) << r.Report;
  EXPECT_EQ(r.Notices, std::vector<std::string>{"cannot read a:\\many\\: disk read error"});
  EXPECT_TRUE(HasLine(r.Stdout, "     f01.txt         8    a 01/01/2000     0:00  a:\\many\\")) << r.Stdout;
  EXPECT_EQ(r.Stdout.find("f40.txt"), std::string::npos);
  EXPECT_TRUE(HasLine(r.Stdout, "     big.dat      5000    a 05/05/2005     5:05  a:\\dir1\\sub2\\deep3\\"));
}

TEST(FatCorrupt, AStartDirectoryThatMayBeInTheUnreadPartOfItsParentIsNotCalledMissing) {
  // MANY's chain (5, 68, 69) made to leave the volume after its first cluster.
  const std::string image = FixtureImage(16);
  std::vector<uint8_t> bytes = ReadBytes(image);
  const size_t fat = 512, fatBytes = 127 * 512;  // FAT16 fixture: one reserved sector, two copies
  for (size_t copy = 0; copy < 2; ++copy) bytes[fat + copy * fatBytes + 2 * 5] = 0xF0, bytes[fat + copy * fatBytes + 2 * 5 + 1] = 0xFF;
  WriteBytes(image, bytes);
  const RunResult unsure = RunOn({"a:\\many\\sub\\*.*"}, "A:=" + image);
  EXPECT_EQ(unsure.ExitCode, DiskReadError);
  EXPECT_EQ(unsure.Report, "cannot search a:\\many\\sub\\: disk read error (error 100)");
  EXPECT_EQ(unsure.Stdout, "");
  // A directory read whole tells for sure.
  const RunResult missing = RunOn({"a:\\dir1\\sub\\*.*"}, "A:=" + image);
  EXPECT_EQ(missing.ExitCode, PathNotFound);
  EXPECT_EQ(missing.Report, "cannot search a:\\dir1\\sub\\: path not found (error 3)");
}

TEST(FatCorrupt, ADirectoryDeeperThanPathsGoIsSaidAndNotEntered) {
  // 320 nested directories of 12 characters: from the 315th the path passes
  // 4095 bytes, where the walk on an image stops, so that no image can
  // exhaust its stack.
  const std::string image = EmptyImage("-f 1440");
  // The paths made by the shell: together they are too long for one command line.
  Tool("p=; set --; for i in $(seq 320); do p=$p/ABCDEFGH.IJK; set -- \"$@\" ::$p; done; mmd -i " + Quote(image) +
       " \"$@\"");
  const RunResult r = RunOn({"a:\\*.*", "/f"}, "A:=" + image);
  EXPECT_EQ(r.ExitCode, 0) << r.Report;
  std::string deepest = "a:\\";
  for (int i = 0; i < 315; ++i) deepest += "abcdefgh.ijk\\";
  EXPECT_EQ(r.Notices, std::vector<std::string>{"cannot read " + deepest + ": path not found"});
  const std::string above = deepest.substr(0, deepest.size() - 13);
  EXPECT_TRUE(HasLine(r.Stdout, "abcdefgh.ijk     <dir>      01/01/2000     0:00  " + above)) << r.Stdout.size();
  EXPECT_EQ(r.Stdout.find(deepest + "\r\n"), std::string::npos);
}

// ---- Locks ----

// A child process that holds a lock on the file until told to stop.
class LockHolder {
 public:
  LockHolder(const std::string& path, bool ofd) {
    int ready[2];
    EXPECT_EQ(::pipe(ready), 0);
    EXPECT_EQ(::pipe(stop_), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(stop_[1]);  // so that the parent's close is an end of file here
      ::close(ready[0]);
      const int fd = ::open(path.c_str(), O_RDWR);
      bool locked;
      if (ofd) {
        struct flock lock {};
        lock.l_type = F_RDLCK;  // even a shared lock of another process keeps a delete run out
        lock.l_whence = SEEK_SET;
        lock.l_start = 100;
        lock.l_len = 1;
        locked = ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
      } else {
        locked = ::flock(fd, LOCK_EX) == 0;
      }
      char c = locked ? 'y' : 'n';
      (void)!::write(ready[1], &c, 1);
      (void)!::read(stop_[0], &c, 1);
      ::_exit(0);
    }
    char c = 0;
    EXPECT_EQ(::read(ready[0], &c, 1), 1);
    EXPECT_EQ(c, 'y');
    ::close(ready[0]);
    ::close(ready[1]);
  }
  ~LockHolder() {
    ::close(stop_[1]);
    ::close(stop_[0]);
    int status;
    ::waitpid(pid_, &status, 0);
  }

 private:
  pid_t pid_;
  int stop_[2];
};

class FatLocked : public ::testing::TestWithParam<bool> {};

TEST_P(FatLocked, DeleteRunGivesUpWithAccessDeniedAndChangesNothing) {
  const std::string image = FixtureImage(12);
  const std::vector<uint8_t> before = ReadBytes(image);
  LockHolder holder(image, GetParam());
  TestConsole screen;
  InProcessRun del{{"a:\\hello.txt", "/dy"}, "A:=" + image};
  del.Cwd = "/";
  const RunResult r = RunInProcess(del, screen);
  EXPECT_EQ(r.ExitCode, 5);
  // The report says who holds it, not a bare "access denied".
  EXPECT_EQ(r.Report, "drive A: cannot open the image for deleting: held by another program (error 5)");
  EXPECT_FALSE(HasLine(r.Stdout, "   hello.txt        13    a 02/03/2001     4:05  a:\\")) << r.Stdout;
  EXPECT_TRUE(ReadBytes(image) == before);
  // Listing needs no lock.
  const RunResult list = RunOn({"a:\\hello.txt"}, "A:=" + image);
  EXPECT_EQ(list.ExitCode, 0);
  EXPECT_NE(list.Stdout.find("hello.txt"), std::string::npos);
}

TEST_P(FatLocked, TheDeviceSaysAnotherProgramHoldsTheImage) {
  const std::string image = FixtureImage(12);
  std::unique_ptr<BlockDevice> free = OpenImageDevice(FixtureImage(12));
  ASSERT_NE(free, nullptr);
  EXPECT_EQ(free->Refusal(), nullptr);
  LockHolder holder(image, GetParam());
  std::unique_ptr<BlockDevice> device = OpenImageDevice(image);
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(device->MakeWritable(), AccessDenied);
  EXPECT_STREQ(device->Refusal(), HeldElsewhere);
}

INSTANTIATE_TEST_SUITE_P(Fat, FatLocked, ::testing::Values(false, true),
                         [](const auto& p) { return p.param ? "OpenFileLock" : "Flock"; });

TEST(FatImage, WritesOnlyTheImageItRead) {
  // The name is given to another file between the listing and the delete:
  // the reopening for writing notices, writes nothing and locks nothing.
  const std::string image = FixtureImage(12);
  std::unique_ptr<BlockDevice> device = OpenImageDevice(image);
  ASSERT_NE(device, nullptr);
  const std::string other = FixtureImage(16);
  const std::vector<uint8_t> otherBytes = ReadBytes(other);
  ASSERT_EQ(::rename(other.c_str(), image.c_str()), 0);
  EXPECT_EQ(device->MakeWritable(), FileNotFound);
  const uint8_t byte = 0xE5;
  EXPECT_EQ(device->Write(0x2600, &byte, 1), WriteProtected);
  EXPECT_TRUE(ReadBytes(image) == otherBytes);
  const int fd = ::open(image.c_str(), O_RDONLY);
  EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0) << "the other file is left unlocked";
  ::close(fd);
}

// ---- Hostile images ----

TEST(FatHostile, MutatedImagesGainNoDamageFromAListingAndADelete) {
  // The short form of tools/hostile-fat.sh: 60 mutants with a fixed seed,
  // each listed and erased whole with the built binary, fsck.fat before and after.
  const std::string binary = DELVO_BINARY;
  int status = 0;
  const std::string out = Tool("sh " + Quote(std::string(DELVO_SOURCE_DIR) + "/tools/hostile-fat.sh") +
                                   " -m 60 -k 0 -s 7 -j 4 -b " + Quote(binary.substr(0, binary.rfind('/'))) + " 2>&1",
                               &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("mutants: 60 images, 0 findings"), std::string::npos) << out;
}

}  // namespace
}  // namespace delvo::testing
