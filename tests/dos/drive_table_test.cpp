// The drive table over a host the test describes: the kind each target makes,
// the "@N" partition form, the reports of mistakes, and the current drive.
// The same table on Linux is checked end to end by the start tests.
#include "dos/drive_table.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>

namespace delvo::testing {
namespace {

// A drive that says which host call made it.
class NamedDrive final : public Drive {
 public:
  // Tests tell drives apart by the made text alone, such as "directory /data" or "image
  // /disk.img@2". The root is what HostRoot reports, and it is empty for image drives.
  NamedDrive(std::string made, std::string root) : made_(std::move(made)), root_(std::move(root)) {}
  std::unique_ptr<DirectoryHandle> OpenRoot() override { return nullptr; }
  int64_t FreeBytes() override { return -1; }
  int64_t TotalBytes() override { return -1; }
  std::string HostRoot() const override { return root_; }
  const std::string& Made() const { return made_; }

 private:
  std::string made_;
  std::string root_;
};

// The image drives of one table read: each image holds FAT volumes in the
// partitions listed (0 for the whole file), and may have notices to give.
class FakeImages final : public ImageDrives {
 public:
  // Keeps references to the host's two maps and does not copy them, so the FakeHost must outlive
  // the image set. The count goes up here and not in Make, so it tells how many sets a table read
  // asked for, however many images it opened.
  FakeImages(const std::map<std::string, std::vector<int>>& volumes,
             const std::map<std::string, std::string>& notices, int& made)
      : volumes_(volumes), notices_(notices) {
    ++made;
  }
  // Has three outcomes: a drive, a null Target with an empty Why, or a null Target with a reason
  // in Why. The error reports the tests expect depend on which one comes back.
  ImageDrive Make(const std::string& file, int partition) override {
    ImageDrive out;
    auto it = volumes_.find(file);
    // A file without an entry, such as /notes.txt, gives neither a drive nor a reason, so the
    // wording of that report has to come from the table reader.
    if (it == volumes_.end()) return out;
    for (int p : it->second) {
      if (p == partition) out.Target = std::make_unique<NamedDrive>("image " + file + "@" + std::to_string(p), "");
    }
    // Partition 7 alone gets a reason from the image. Partition 3 of /disk.img leaves Why empty,
    // so the mistake cases cover both the image's own words and the table's general "holds no FAT
    // volume" text.
    if (out.Target == nullptr && partition == 7) out.Why = "the disk has no partition 7; the disk's FAT partitions are 2";
    // A notice goes out only together with a drive. A failed partition adds none, even if the file
    // has a notice.
    if (auto notice = notices_.find(file); out.Target != nullptr && notice != notices_.end()) {
      out.Notices.push_back(notice->second);
    }
    return out;
  }

 private:
  const std::map<std::string, std::vector<int>>& volumes_;
  const std::map<std::string, std::string>& notices_;
};

// Paths as on a POSIX host; what each path is comes from a table.
class FakeHost final : public DriveHost {
 public:
  // A path left out of this map counts as unknown: Look answers with default facts and RealPath
  // with an empty string.
  std::map<std::string, TargetFacts> Paths;
  std::map<std::string, std::string> Links;  // path -> real path
  std::map<std::string, std::vector<int>> Volumes;
  std::map<std::string, std::string> Notices;
  // Mutable because NewImageDrives is const yet hands this counter by reference to each FakeImages
  // it makes.
  mutable int ImageSetsMade = 0;

  char Separator() const override { return '/'; }
  char ListSeparator() const override { return ':'; }
  bool IsAbsolute(std::string_view path) const override { return !path.empty() && path[0] == '/'; }
  // Links are matched on the whole path and followed once: "/lnk" gives "/data", but "/lnk/sub"
  // would not be resolved through it. A path listed as Missing, like /secret, gives an empty
  // string, the same as an unlisted one.
  std::string RealPath(const std::string& path) const override {
    if (auto link = Links.find(path); link != Links.end()) return link->second;
    return Paths.contains(path) && Paths.at(path).Kind != TargetKind::Missing ? path : std::string();
  }
  TargetFacts Look(const std::string& path) const override {
    auto it = Paths.find(path);
    return it == Paths.end() ? TargetFacts{} : it->second;
  }
  std::unique_ptr<Drive> MakeDirectoryDrive(const std::string& realRoot) const override {
    return std::make_unique<NamedDrive>("directory " + realRoot, realRoot);
  }
  // Each call makes a new set and raises ImageSetsMade, which lets a test see whether one table
  // read shares a single set among its entries.
  std::unique_ptr<ImageDrives> NewImageDrives() const override {
    return std::make_unique<FakeImages>(Volumes, Notices, ImageSetsMade);
  }
};

// Returned by value, so a test can change its own copy without touching the others. The second
// field of the facts, true for /locked.img and /secret, leads to the "access denied" reports.
FakeHost Host() {
  FakeHost host;
  host.Paths = {{"/", {TargetKind::Dir}},
                {"/data", {TargetKind::Dir}},
                {"/data/sub", {TargetKind::Dir}},
                {"/lnk", {TargetKind::Dir}},
                {"/disk.img", {TargetKind::RegularFile}},
                {"/locked.img", {TargetKind::RegularFile, true}},
                {"/notes.txt", {TargetKind::RegularFile}},
                {"/dev/null", {TargetKind::Other}},
                {"/secret", {TargetKind::Missing, true}}};
  // /lnk is also listed as a directory above, since Look does not follow links.
  host.Links = {{"/lnk", "/data"}};
  host.Volumes = {{"/disk.img", {0, 2}}};
  return host;
}

// The cast is unchecked. It holds because FakeHost and FakeImages make nothing but NamedDrive;
// another Drive type here would be undefined behaviour. Target must not be null, while a bad index
// throws.
std::string MadeBy(const FileServicesSetup& setup, size_t i) {
  return static_cast<const NamedDrive&>(*setup.Drives.at(i).Target).Made();
}

TEST(DriveTable, EachTargetMakesTheDriveOfItsKind) {
  const FakeHost host = Host();
  // The lower-case c: comes back as letter C, and "sub" is joined to the working directory /data
  // to give /data/sub.
  const FileServicesSetup setup = ReadDriveTable(host, "c:=/;D:=/lnk;E:=/disk.img;F:=/disk.img@2;G:=sub", "/data");
  EXPECT_EQ(setup.TableError, "");
  // An ASSERT, because the lines below index into Drives.
  ASSERT_EQ(setup.Drives.size(), 5u);
  EXPECT_EQ(setup.Drives[0].Letter, 'C');
  EXPECT_EQ(MadeBy(setup, 0), "directory /");
  EXPECT_EQ(MadeBy(setup, 1), "directory /data");  // the real path
  EXPECT_EQ(MadeBy(setup, 2), "image /disk.img@0");
  EXPECT_EQ(MadeBy(setup, 3), "image /disk.img@2");
  EXPECT_EQ(MadeBy(setup, 4), "directory /data/sub");  // relative to the working directory
  // The setup points at the caller's host, so the host has to live as long as the setup.
  EXPECT_EQ(setup.Host, &host);
  // One set of image drives for the table, so that one file named twice is opened once.
  EXPECT_EQ(host.ImageSetsMade, 1);
}

TEST(DriveTable, PartitionNumbersGoPastTheFourPrimaryOnesAndNoticesNameTheEntry) {
  FakeHost host = Host();
  // Replaces the volumes from Host(), adding a partition just past the fourth and one with three
  // digits.
  host.Volumes["/disk.img"] = {0, 2, 5, 130};
  host.Notices["/disk.img"] = "the GPT header at sector 1 has a wrong checksum; its backup at sector 131071 is read";
  const FileServicesSetup setup = ReadDriveTable(host, "E:=/disk.img@5;F:=/disk.img@130", "/");
  EXPECT_EQ(setup.TableError, "");
  ASSERT_EQ(setup.Drives.size(), 2u);
  EXPECT_EQ(MadeBy(setup, 0), "image /disk.img@5");
  EXPECT_EQ(MadeBy(setup, 1), "image /disk.img@130");
  // Each drive made tells what the image said of its disk; the image set says it once per file.
  EXPECT_EQ(setup.TableNotices,
            (std::vector<std::string>{"DELVO_DRIVES entry \"E:=/disk.img@5\": the GPT header at sector 1 has a wrong "
                                      "checksum; its backup at sector 131071 is read",
                                      "DELVO_DRIVES entry \"F:=/disk.img@130\": the GPT header at sector 1 has a "
                                      "wrong checksum; its backup at sector 131071 is read"}));
}

// Text is the faulty entry by itself; the test puts a good C: entry in front of it. Report is
// compared whole, including the quoted entry and the error number.
struct Mistake {
  const char* Name;
  const char* Text;
  const char* Report;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in failures instead
// of the raw bytes of the struct.
void PrintTo(const Mistake& c, std::ostream* os) { *os << c.Name; }

class TableMistake : public ::testing::TestWithParam<Mistake> {};

// The leading "C:=/" is what the "Twice" case collides with, and it accounts for the one drive
// expected at the end: the good entry stays and the faulty one adds nothing.
TEST_P(TableMistake, IsReportedAndMakesNoDrive) {
  const FakeHost host = Host();
  const FileServicesSetup setup = ReadDriveTable(host, std::string("C:=/;") + GetParam().Text, "/");
  EXPECT_EQ(setup.TableError, GetParam().Report);
  EXPECT_EQ(setup.Drives.size(), 1u);
}

// Some entries fail in ways their text does not show. In "Comma" everything after the first := is
// one target, so E: is never seen as a drive. In "PartitionNotANumber" the report is about a
// missing path, not a partition. In "ShownSafely" the escape byte is reported as a question mark,
// which keeps control codes off the terminal.
INSTANTIATE_TEST_SUITE_P(
    Table, TableMistake,
    ::testing::Values(
        Mistake{"Form", "1:=/data", "DELVO_DRIVES entry \"1:=/data\": not of the form X:=TARGET (error 15)"},
        Mistake{"Twice", "c:=/data", "DELVO_DRIVES entry \"c:=/data\": drive C: is given twice (error 15)"},
        Mistake{"NoTarget", "D:=", "DELVO_DRIVES entry \"D:=\": no target after := (error 15)"},
        Mistake{"Missing", "D:=/gone", "DELVO_DRIVES entry \"D:=/gone\": no such directory or image file (error 15)"},
        Mistake{"Tilde", "D:=~/x",
                "DELVO_DRIVES entry \"D:=~/x\": no such directory or image file (a ~ is not expanded: give the "
                "whole path) (error 15)"},
        Mistake{"Comma", "D:=/gone,E:=/",
                "DELVO_DRIVES entry \"D:=/gone,E:=/\": no such directory or image file (entries are separated by "
                ";) (error 15)"},
        Mistake{"Denied", "D:=/secret", "DELVO_DRIVES entry \"D:=/secret\": access denied (error 15)"},
        Mistake{"NoVolume", "D:=/notes.txt", "DELVO_DRIVES entry \"D:=/notes.txt\": a file that holds no FAT volume (error 15)"},
        Mistake{"Unreadable", "D:=/locked.img",
                "DELVO_DRIVES entry \"D:=/locked.img\": the image cannot be read: access denied (error 15)"},
        Mistake{"NoPartition", "D:=/disk.img@3",
                "DELVO_DRIVES entry \"D:=/disk.img@3\": partition 3 holds no FAT volume (error 15)"},
        Mistake{"PartitionTheImageTellsOf", "D:=/disk.img@7",
                "DELVO_DRIVES entry \"D:=/disk.img@7\": the disk has no partition 7; the disk's FAT partitions are 2 "
                "(error 15)"},
        Mistake{"PartitionZero", "D:=/disk.img@0",
                "DELVO_DRIVES entry \"D:=/disk.img@0\": partitions are numbered from 1 (the image itself, without "
                "@0, is its first FAT partition) (error 15)"},
        Mistake{"PartitionNotANumber", "D:=/disk.img@x",
                "DELVO_DRIVES entry \"D:=/disk.img@x\": no such directory or image file (error 15)"},
        Mistake{"PartitionOfAFileThatIsNoImage", "D:=/notes.txt@2",
                "DELVO_DRIVES entry \"D:=/notes.txt@2\": partition 2 holds no FAT volume (error 15)"},
        Mistake{"Device", "D:=/dev/null", "DELVO_DRIVES entry \"D:=/dev/null\": neither a directory nor a FAT image (error 15)"},
        Mistake{"ShownSafely", "D:=/a\x1b[2J", "DELVO_DRIVES entry \"D:=/a?[2J\": no such directory or image file (error 15)"}),
    [](const ::testing::TestParamInfo<Mistake>& row) { return std::string(row.param.Name); });

TEST(DriveTable, EmptyTextIsDriveCOnTheRootAndATableOfMistakesOnlyHoldsNoDrive) {
  const FakeHost host = Host();
  const FileServicesSetup fallback = ReadDriveTable(host, "", "/");
  ASSERT_EQ(fallback.Drives.size(), 1u);
  EXPECT_EQ(fallback.Drives[0].Letter, 'C');
  EXPECT_EQ(MadeBy(fallback, 0), "directory /");
  // Separators alone are not the same as empty text: there is no fallback to C:, and the error
  // names no entry.
  const FileServicesSetup none = ReadDriveTable(host, ";;", "/");
  EXPECT_EQ(none.TableError, "DELVO_DRIVES holds no drive (error 15)");
}

TEST(DriveTable, CurrentDriveIsTheFirstThatHoldsTheWorkingDirectory) {
  const FakeHost host = Host();
  // E: is an image (no host directory); D: and C: both hold /data/sub: the first one wins.
  const FileServicesSetup setup = ReadDriveTable(host, "E:=/disk.img;D:=/data;C:=/", "/data/sub");
  // The directory is what remains of /data/sub below the drive's root /data, split into parts.
  EXPECT_EQ(setup.CurrentDrive, 'D');
  EXPECT_EQ(setup.CurrentDir, std::vector<std::string>{"sub"});
  // D: is the closer match here, yet C: wins because table order decides, not the length of the
  // root.
  const FileServicesSetup onRoot = ReadDriveTable(host, "C:=/;D:=/data", "/data/sub");
  EXPECT_EQ(onRoot.CurrentDrive, 'C');
  // The extra parentheses keep the macro from splitting its arguments at the comma inside the
  // braces.
  EXPECT_EQ(onRoot.CurrentDir, (std::vector<std::string>{"data", "sub"}));
  // On no drive: the first drive, at its root.
  const FileServicesSetup elsewhere = ReadDriveTable(host, "E:=/disk.img;D:=/data/sub", "/data");
  EXPECT_EQ(elsewhere.CurrentDrive, 'E');
  EXPECT_TRUE(elsewhere.CurrentDir.empty());
  // Unknown: no current drive, and a relative target cannot be placed.
  const FileServicesSetup unknown = ReadDriveTable(host, "C:=/;D:=sub", "");
  // Zero, not a letter, marks that no drive is current. This differs from the case above, where a
  // known directory on no drive falls back to the first one.
  EXPECT_EQ(unknown.CurrentDrive, 0);
  EXPECT_EQ(unknown.TableError,
            "DELVO_DRIVES entry \"D:=sub\": a relative target needs the working directory, which is unknown (error 15)");
}

}  // namespace
}  // namespace delvo::testing
