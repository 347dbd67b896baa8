// The FAT volume on the in-memory block device: failed writes in the middle
// of an erase, bad sectors, FAT copies and the FAT32 free count.
#include "fat/fat_volume.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <functional>
#include <set>
#include <sstream>

#include "dos/dos_error.h"
#include "fat/fat_drive.h"
#include "support/memory_block_device.h"
#include "dos/find.h"
#include "support/test_console.h"
#include "dos/text_out.h"
#include "run/run.h"
#include "support/fat_bytes.h"
#include "support/fat_image.h"
#include "support/fixture.h"
#include "support/test_names.h"

namespace delvo::testing {
namespace {

// A whole run over one drive A: on a memory device; the device's bytes are
// taken before the drive goes away.
struct MemoryRun {
  // RunDelvo's exit code together with the texts that RunOnMemory's callbacks collect. It stays at
  // its defaults when the drive could not be made.
  RunResult Result;
  std::vector<uint8_t> Bytes;
  // Number of writes the device counted. FatFailedWrite takes it from a clean run as the upper
  // bound for choosing which write is to fail.
  int Writes = 0;
};

// Runs the program on a copy of `image` and answers what it said and what it left on the device.
// `failWrite` counts from 1, and 0 lets the writes succeed. The read fault covers `badLength`
// bytes from `badOffset`, and length 0 sets none, so an offset alone does nothing. `letter` is the
// name the drive gets and with which the arguments must address it.
MemoryRun RunOnMemory(const std::vector<uint8_t>& image, const std::vector<std::string>& args,
                      const std::string& keys, int failWrite = 0, uint64_t badOffset = 0, uint64_t badLength = 0,
                      char letter = 'A') {
  auto device = std::make_unique<MemoryBlockDevice>(image);
  // The device itself moves into the drive below. This pointer stays good because `files` holds
  // the drive until the function returns, so bytes and counts must be fetched before that.
  MemoryBlockDevice* dev = device.get();
  if (failWrite > 0) dev->FailWrite(failWrite, DiskWriteError);
  if (badLength > 0) dev->FailReads(badOffset, badLength, DiskReadError);
  MemoryRun out;
  FileServicesSetup setup;
  // The same 0 serves images that begin with a boot sector and the MBR disk of
  // StaysInsideItsPartition.
  std::unique_ptr<Drive> drive = MakeFatDrive(std::move(device), 0);
  EXPECT_NE(drive, nullptr);
  // EXPECT_NE only records the failure, so the function has to leave by itself. The caller then
  // sees empty Bytes.
  if (drive == nullptr) return out;
  setup.Drives.push_back({letter, std::move(drive)});
  setup.CurrentDrive = letter;
  // Output goes straight into `out`, which is declared before `files` and so outlives the writer
  // that refers to it.
  setup.OpenStdout = [&out] { return std::make_unique<StringTextOut>(out.Result.Stdout); };
  FileServices files(std::move(setup));
  TestConsole screen;
  // The keys are queued before the run starts, since nobody can type during it: "y" is there for
  // the question that the erase asks.
  screen.PushKeys(keys);
  // The screen object fills two places of the platform. A later report line replaces the earlier
  // one, while notices are collected in order, so tests can compare the whole list.
  Platform platform{files, screen, screen, args,
                    [&out](std::string_view line) { out.Result.Report.assign(line); },
                    [&out](std::string_view line) { out.Result.Notices.emplace_back(line); }};
  out.Result.ExitCode = RunDelvo(platform);
  out.Bytes = dev->Bytes();
  out.Writes = dev->WriteCount();
  return out;
}

struct EraseCase {
  int Bits;
  std::string FileSpec;  // one file, found once
};

// GoogleTest finds this by its name and argument types and uses it to show the parameter in its
// messages.
void PrintTo(const EraseCase& c, std::ostream* os) { *os << "FAT" << c.Bits << " " << c.FileSpec; }

class FatFailedWrite : public ::testing::TestWithParam<EraseCase> {};

// First runs the erase undisturbed to learn how many writes it takes, then repeats it once per
// write with just that write failing. With 5 writes there would be 5 more runs, n = 1 to 5, each
// expected to end with the write error and to leave no cluster claimed twice.
TEST_P(FatFailedWrite, EndsTheRunWithItsNumberAndLeavesNoCrossLinks) {
  const EraseCase c = GetParam();
  const std::vector<uint8_t> image = ReadBytes(FixtureImage(c.Bits));
  // The whole erase once, to count its writes: entries, FAT copies, free
  // count. No attribute is written first: the erase takes the file as it is.
  const MemoryRun clean = RunOnMemory(image, {c.FileSpec, "/dy"}, "y");
  ASSERT_EQ(clean.Result.ExitCode, 0) << clean.Result.Report;
  ASSERT_NE(clean.Result.Stdout.find("1 file(s) deleted"), std::string::npos);
  // Keeps the loop below from passing with little or nothing to do, for instance if the writes
  // were no longer counted.
  ASSERT_GE(clean.Writes, 3);
  ExpectNoCrossLinks(clean.Bytes);
  for (int n = 1; n <= clean.Writes; ++n) {
    SCOPED_TRACE("write " + std::to_string(n) + " of " + std::to_string(clean.Writes) + " fails");
    // `image` is const and handed over anew, so a round starts from the undamaged volume and not
    // from what the previous failure left.
    const MemoryRun failed = RunOnMemory(image, {c.FileSpec, "/dy"}, "y", n);
    EXPECT_EQ(failed.Result.ExitCode, DiskWriteError);
    // The report must show the number of the write error, not just end with it as exit code.
    EXPECT_NE(failed.Result.Report.find("101"), std::string::npos) << failed.Result.Report;
    EXPECT_EQ(failed.Result.Stdout.find("deleted for"), std::string::npos) << "no totals after a failure";
    ExpectNoCrossLinks(failed.Bytes);
  }
}

INSTANTIATE_TEST_SUITE_P(Fat, FatFailedWrite,
                         ::testing::Values(EraseCase{12, "a:\\frag.bin"}, EraseCase{16, "a:\\rootlo~1.txt"},
                                           EraseCase{32, "a:\\frag.bin"}, EraseCase{32, "a:\\rootlo~1.txt"}),
                         [](const auto& p) {
                           // GoogleTest allows only letters, digits and underscores here, and
                           // names must be unique, so the size alone would not do for the two
                           // FAT32 cases. substr(3) drops the drive and backslash: "a:\frag.bin"
                           // with 12 becomes "Fat12_frag_bin".
                           std::string name = "Fat" + std::to_string(p.param.Bits) + "_" + p.param.FileSpec.substr(3);
                           std::replace_if(name.begin(), name.end(), [](char ch) { return !std::isalnum(ch); }, '_');
                           return name;
                         });

// Makes one byte in DIR1's first cluster unreadable and lists the tree. The root still shows dir1
// as an entry and MANY is still walked; what is missing is DIR1's own listing, for which one
// notice stands.
TEST(FatBadSector, EndsOnlyTheEnumerationThatMeetsIt) {
  const std::vector<uint8_t> image = ReadBytes(FixtureImage(16));
  const size_t dir1 = EntryOffset(image, "DIR1       ");
  // Mounted on a device of its own, just to ask for the geometry. The run below gets a fresh
  // device.
  std::unique_ptr<FatVolume> volume = FatVolume::Mount(std::make_unique<MemoryBlockDevice>(image), 0);
  const FatGeometry g = volume->Geometry();
  // Bytes 26 and 27 of a directory entry hold the low word of the first cluster, least significant
  // byte first. On FAT16 that is the whole number.
  const uint32_t cluster = Le(image, dir1 + 26, 2);
  // Data clusters are numbered from 2, so cluster 2 starts exactly at FirstDataSector and cluster
  // 5 three clusters later. The 64-bit start value keeps the byte offset from overflowing.
  const uint64_t at = (uint64_t{g.FirstDataSector} + (cluster - 2) * g.SectorsPerCluster) * g.BytesPerSector;
  // One byte is enough: a read that covers it fails. Offset 100 lies in the cluster's first
  // sector, so the directory fails at its start.
  const MemoryRun r = RunOnMemory(image, {"a:\\*.*", "/f"}, "", 0, at + 100, 1);
  EXPECT_EQ(r.Result.ExitCode, 0);
  EXPECT_NE(r.Result.Stdout.find("        dir1     <dir>"), std::string::npos);
  EXPECT_NE(r.Result.Stdout.find("a:\\many\\"), std::string::npos);
  EXPECT_EQ(r.Result.Stdout.find("a:\\dir1\\"), std::string::npos) << r.Result.Stdout;
  // Comparing the whole vector also proves that nothing else was reported.
  EXPECT_EQ(r.Result.Notices, std::vector<std::string>{"cannot read a:\\dir1\\: disk read error"});
}

// Unlike a directory that cannot be read, which costs a notice and leaves the exit code 0, a read
// error in the contents of the file ends the run with that error.
TEST(FatBadSector, InAFileEndsADetectionRunWithTheReadError) {
  const std::vector<uint8_t> image = ReadBytes(FixtureImage(12));
  const size_t hello = EntryOffset(image, "HELLO   TXT");
  std::unique_ptr<FatVolume> volume = FatVolume::Mount(std::make_unique<MemoryBlockDevice>(image), 0);
  const FatGeometry g = volume->Geometry();
  const uint32_t cluster = Le(image, hello + 26, 2);
  const uint64_t at = (uint64_t{g.FirstDataSector} + (cluster - 2) * g.SectorsPerCluster) * g.BytesPerSector;
  // The fault sits on the first byte of the file's first cluster, so even the shortest look at its
  // head meets it.
  const MemoryRun r = RunOnMemory(image, {"a:\\hello.txt", "/k"}, "", 0, at, 1);
  EXPECT_EQ(r.Result.ExitCode, DiskReadError);
  EXPECT_NE(r.Result.Report.find("100"), std::string::npos);
}

TEST(FatBadSector, InTheFatLeavesTheDriveWithoutAnAnswerForFreeSpace) {
  const std::vector<uint8_t> image = ReadBytes(FixtureImage(16));
  auto device = std::make_unique<MemoryBlockDevice>(image);
  device->FailReads(4 * 512 + 10, 1, DiskReadError);  // inside the first FAT copy
  std::unique_ptr<Drive> drive = MakeFatDrive(std::move(device), 0);
  ASSERT_NE(drive, nullptr);
  // -1 means unknown and must stay distinct from 0, which would claim a full drive. The total size
  // is still answered, although the FAT cannot be read in full.
  EXPECT_EQ(drive->FreeBytes(), -1);
  EXPECT_GT(drive->TotalBytes(), 0);
}

TEST(FatBadSector, InTheFatStillLetsAllDrivesSearchTheDrive) {
  // A FAT sector past the clusters in use cannot be read: the free space is
  // unknown, yet /A searches the drive, which the walk reads in full.
  const std::vector<uint8_t> image = ReadBytes(FixtureImage(16));
  // The fault is one byte in sector 100. The drive is called C here, which is why the expected
  // path begins with c:.
  const MemoryRun r = RunOnMemory(image, {"*.dat", "/a"}, "", 0, 100 * 512 + 10, 1, 'C');
  EXPECT_EQ(r.Result.ExitCode, 0) << r.Result.Report;
  EXPECT_NE(r.Result.Stdout.find("     big.dat      5000    a 05/05/2005     5:05  c:\\dir1\\sub2\\deep3\\\r\n"),
            std::string::npos)
      << r.Result.Stdout;
  // An unknown free space is no reason for a notice, as the walk itself missed nothing.
  EXPECT_TRUE(r.Result.Notices.empty());
}

TEST(FatVolume, WritesOnlyTheActiveFatWhenMirroringIsOff) {
  std::vector<uint8_t> image = ReadBytes(FixtureImage(32));
  // Bit 7 switches mirroring off and the low four bits name the active copy, hence 0x80 + 1.
  image[0x28] = 0x81;  // ExtFlags: no mirroring, FAT copy 1 active
  image[0x29] = 0x00;
  std::unique_ptr<FatVolume> probe = FatVolume::Mount(std::make_unique<MemoryBlockDevice>(image), 0);
  ASSERT_NE(probe, nullptr);
  const FatGeometry g = probe->Geometry();
  // Without this check a volume that ignored the flag would fail further down, where the reason is
  // harder to see.
  ASSERT_FALSE(g.Mirrored);
  const MemoryRun r = RunOnMemory(image, {"a:\\frag.bin", "/dy"}, "y");
  ASSERT_EQ(r.Result.ExitCode, 0) << r.Result.Report;
  // The copies follow each other directly after the reserved sectors, so copy 1 begins one FAT
  // length after copy 0. Copy 0 must come out byte for byte as it was, and copy 1 must differ, or
  // the erase has freed nothing.
  const size_t copy0 = size_t{g.ReservedSectors} * g.BytesPerSector;
  const size_t copy1 = copy0 + size_t{g.FatSectors} * g.BytesPerSector;
  const size_t fatBytes = size_t{g.FatSectors} * g.BytesPerSector;
  EXPECT_TRUE(std::equal(image.begin() + copy0, image.begin() + copy0 + fatBytes, r.Bytes.begin() + copy0));
  EXPECT_FALSE(std::equal(image.begin() + copy1, image.begin() + copy1 + fatBytes, r.Bytes.begin() + copy1));
  ExpectNoCrossLinks(r.Bytes);
}

// The FSInfo free count stored before the erase: 0 keeps the fixture's own
// (right) count.
class FatFsInfo : public ::testing::TestWithParam<uint32_t> {};

// Plants a free count, erases a file and looks at what is stored afterwards. A count that was
// right must be right again after the erase; a wrong or unknown one must end as 0xFFFFFFFF.
// Finally fsck has to accept the volume.
TEST_P(FatFsInfo, FreeCountIsKeptRightOrLeftUnknown) {
  std::vector<uint8_t> image = ReadBytes(FixtureImage(32));
  // The free count sits at byte 488 of the FSInfo sector.
  const size_t count = 512 + 488;  // FSInfo in sector 1
  // The signature that opens an FSInfo sector. It makes sure that the offset above really points
  // into one, before bytes are overwritten there.
  ASSERT_EQ(Le(image, 512, 4), 0x41615252u);
  std::unique_ptr<FatVolume> before = FatVolume::Mount(std::make_unique<MemoryBlockDevice>(image), 0);
  // The case with parameter 0 rests on this: the fixture's stored count agrees with what the
  // volume answers, so the erase starts from a right number.
  ASSERT_EQ(Le(image, count, 4), before->FreeBytes() / before->Geometry().ClusterBytes());
  if (GetParam() != 0) {
    // Stores the number least significant byte first. 128948 is 0x0001F7B4 and becomes B4 F7 01
    // 00.
    for (int i = 0; i < 4; ++i) image[count + static_cast<size_t>(i)] = static_cast<uint8_t>(GetParam() >> (8 * i));
  }
  const MemoryRun r = RunOnMemory(image, {"a:\\frag.bin", "/dy"}, "y");
  ASSERT_EQ(r.Result.ExitCode, 0) << r.Result.Report;
  // A fresh mount of the resulting bytes, so that nothing the run kept in memory can influence the
  // comparison.
  std::unique_ptr<FatVolume> after = FatVolume::Mount(std::make_unique<MemoryBlockDevice>(r.Bytes), 0);
  const uint32_t exact = static_cast<uint32_t>(after->FreeBytes() / after->Geometry().ClusterBytes());
  // A stale count cannot be told from one that counts lost clusters as free:
  // it is left unknown, for the next checker to count.
  EXPECT_EQ(Le(r.Bytes, count, 4), GetParam() == 0 ? exact : 0xFFFFFFFF);
  const std::string path = NewScratchDir() + "/after.img";
  WriteBytes(path, r.Bytes);
  std::string fsck;
  // The checker's output goes along as the failure message, since its exit code alone would not
  // tell what it found.
  EXPECT_EQ(Fsck(path, fsck), 0) << fsck;
}

INSTANTIATE_TEST_SUITE_P(Fat, FatFsInfo, ::testing::Values(0u, 0xFFFFFFFFu, 5u, 128948u),
                         [](const ::testing::TestParamInfo<uint32_t>& p) {
                           // The stored number becomes part of the test's name, as in "Stored5". 0
                           // gets a name of its own because nothing is stored in that case.
                           return p.param == 0 ? std::string("FixturesOwnCount") : "Stored" + std::to_string(p.param);
                         });

TEST(FatVolume, StaysInsideItsPartition) {
  // An MBR whose partition 1 (from sector 1) is given 40 sectors (data
  // clusters 2 to 8), fewer than the FAT12 volume in it says it has: beyond
  // them lies other data.
  const std::vector<uint8_t> volume = ReadBytes(FixtureImage(12));
  // One sector for the partition table in front, the volume behind it. Volume sector 0 is
  // therefore disk sector 1.
  std::vector<uint8_t> disk(512 + volume.size(), 0);
  std::copy(volume.begin(), volume.end(), disk.begin() + 512);
  // The first partition entry starts at 0x1BE: its type is at +4, the start sector at +8 and the
  // sector count at +12. The last two are 32-bit numbers, but values below 256 need just their
  // lowest byte, as the rest is zero already.
  disk[0x1BE + 4] = 0x01;
  disk[0x1BE + 8] = 1;
  disk[0x1BE + 12] = 40;
  disk[510] = 0x55;
  disk[511] = 0xAA;
  // First byte behind the partition: it starts at sector 1 and has 40 sectors, so it ends before
  // sector 41.
  const size_t end = 41 * 512;
  // HELLO.TXT lies in cluster 6: erased. FRAG.BIN (clusters 70 on) leaves
  // the volume: the erase ends with 100 before anything is written.
  const MemoryRun hello = RunOnMemory(disk, {"a:\\hello.txt", "/dy"}, "y");
  EXPECT_EQ(hello.Result.ExitCode, 0) << hello.Result.Report;
  // What lies behind the partition must be untouched, while the next line demands a change inside
  // it. Together they show that the erase took place, and took place in the right area.
  EXPECT_TRUE(std::equal(disk.begin() + end, disk.end(), hello.Bytes.begin() + end));
  EXPECT_FALSE(std::equal(disk.begin(), disk.begin() + end, hello.Bytes.begin()));
  const MemoryRun frag = RunOnMemory(disk, {"a:\\frag.bin", "/dy"}, "y");
  EXPECT_EQ(frag.Result.ExitCode, DiskReadError);
  EXPECT_TRUE(frag.Bytes == disk);
  // MANY's first cluster (5) lies inside, its later ones (68, 69) outside:
  // they are not even read.
  const MemoryRun list = RunOnMemory(disk, {"a:\\many\\*.*", "/f"}, "");
  EXPECT_NE(list.Result.Stdout.find("f01.txt"), std::string::npos) << list.Result.Stdout;
  EXPECT_EQ(list.Result.Stdout.find("f40.txt"), std::string::npos) << list.Result.Stdout;
}

// Fetches the file's entry from the root directory and reads its head through the cluster chain.
// The contents are numbered lines, so a cluster left out or taken in the wrong order shows up as a
// wrong number.
TEST(FatVolume, ReadsAFragmentedFileThroughItsChain) {
  const std::vector<uint8_t> image = ReadBytes(FixtureImage(12));
  std::unique_ptr<FatVolume> volume = FatVolume::Mount(std::make_unique<MemoryBlockDevice>(image), 0);
  ASSERT_NE(volume, nullptr);
  std::vector<FatEntry> root;
  // Cluster 0 stands for the root directory, which on FAT12 has a fixed area and no chain.
  ASSERT_TRUE(volume->ReadDirectory(0, root));
  const auto frag = std::find_if(root.begin(), root.end(),
                                 [](const FatEntry& e) { return std::memcmp(e.Raw.data(), "FRAG    BIN", 11) == 0; });
  ASSERT_NE(frag, root.end());
  // Larger than the file on purpose: the read has to stop at the file's 3000 bytes, not at the end
  // of the buffer or of the last cluster.
  std::vector<uint8_t> buf(4000, 0);
  size_t got = 0;
  ASSERT_EQ(volume->ReadHead(*frag, buf.data(), buf.size(), got), 0);
  ASSERT_EQ(got, 3000u);
  std::string expected;
  for (int i = 0; expected.size() < 3000; ++i) {
    char line[16];
    std::snprintf(line, sizeof line, "%09d\n", i);
    expected += line;
  }
  EXPECT_EQ(std::string(buf.begin(), buf.begin() + 3000), expected.substr(0, 3000));
}

// Asks the directory handle directly to erase entries that it must refuse, and checks at the end
// that none of the attempts wrote anything. The drive is made writable first, as otherwise the
// refusals could come from write protection.
TEST(FatVolume, RefusesToEraseWhatIsNoPlainFileOrHasChanged) {
  const std::vector<uint8_t> image = ReadBytes(FixtureImage(16));
  auto device = std::make_unique<MemoryBlockDevice>(image);
  MemoryBlockDevice* dev = device.get();
  std::unique_ptr<Drive> drive = MakeFatDrive(std::move(device), 0);
  ASSERT_NE(drive, nullptr);
  ASSERT_EQ(drive->PrepareForWriting(), 0);
  std::unique_ptr<DirectoryHandle> root = drive->OpenRoot();
  ASSERT_TRUE(dev->Writable());
  // AnyFile lets the search find entries of special kinds too. The index is what Erase takes, and
  // it belongs to this open handle.
  auto indexOf = [&](const std::string& name) {
    SearchRec S;
    EXPECT_EQ(FindFirst(root.get(), name, AnyFile, S), 0) << name;
    return S.Index;
  };
  EXPECT_EQ(root->Erase(indexOf("dir1")), AccessDenied);
  EXPECT_EQ(root->Erase(indexOf("fixture")), AccessDenied);
  const size_t hello = EntryOffset(image, "HELLO   TXT");
  const uint8_t renamed = 'J';
  // HELLO.TXT becomes JELLO.TXT on the device, while the handle opened earlier still finds it
  // under its old name. Erase has to compare with the device before it writes. Put itself does not
  // add to the write count, which is still expected to be 0 below.
  dev->Put(hello, &renamed, 1);  // changed behind the directory's back
  EXPECT_EQ(root->Erase(indexOf("hello.txt")), FileNotFound);
  EXPECT_EQ(dev->WriteCount(), 0);
}

// The counterpart to the tests that call PrepareForWriting: left out, the erase is refused with
// WriteProtected and the image stays as it was.
TEST(FatVolume, WritesNothingUntilMadeWritable) {
  const std::vector<uint8_t> image = ReadBytes(FixtureImage(12));
  auto device = std::make_unique<MemoryBlockDevice>(image);
  MemoryBlockDevice* dev = device.get();
  std::unique_ptr<Drive> drive = MakeFatDrive(std::move(device), 0);
  std::unique_ptr<DirectoryHandle> root = drive->OpenRoot();
  SearchRec S;
  ASSERT_EQ(FindFirst(root.get(), "hello.txt", AnyFile, S), 0);
  EXPECT_EQ(root->Erase(S.Index), WriteProtected);
  EXPECT_TRUE(dev->Bytes() == image);
}

// ---- Safety of the erase ----

// A writable drive on the image in memory, its root open.
struct MemoryDrive {
  // Points into the drive that owns the device, so it is good as long as Target lives.
  MemoryBlockDevice* Device = nullptr;
  std::unique_ptr<Drive> Target;
  // Declared after Target and therefore destroyed before it, so the handle goes before the drive
  // that opened it.
  std::unique_ptr<DirectoryHandle> Root;

  // Prepares the drive for writing and opens the root. A negative `cutOffAfter` sets no limit; 0
  // is a real limit and lets not even one write through.
  explicit MemoryDrive(const std::vector<uint8_t>& image, int cutOffAfter = -1) {
    auto device = std::make_unique<MemoryBlockDevice>(image);
    Device = device.get();
    Target = MakeFatDrive(std::move(device), 0);
    EXPECT_NE(Target, nullptr);
    EXPECT_EQ(Target->PrepareForWriting(), 0);
    Root = Target->OpenRoot();
    // Set last, so that the limit applies to the erase under test and not to the preparation.
    if (cutOffAfter >= 0) Device->CutOffAfter(cutOffAfter);
  }
  // Frees the chains of the erases so far, as the end of a run does.
  int Finish() { return Target->FinishDeleting(); }
};

// Position of a name in an open directory, for Erase, OpenSub and ReadHead of that same handle. A
// name that is missing marks the test as failed, but does not stop it.
size_t IndexOf(DirectoryHandle* dir, const std::string& name) {
  SearchRec S;
  EXPECT_EQ(FindFirst(dir, name, AnyFile, S), 0) << name;
  return S.Index;
}

// "dir\file" or "file": the handle holding the file (kept in `sub`) and its index.
std::pair<DirectoryHandle*, size_t> Locate(MemoryDrive& d, const std::string& path,
                                           std::unique_ptr<DirectoryHandle>& sub) {
  // Splits at the first backslash, so one level of subdirectory is possible: "many\f01.txt" opens
  // "many" from the root and looks up "f01.txt" in it. The returned pointer refers to `sub` in
  // that case, so the caller has to keep `sub` alive while using it.
  const size_t slash = path.find('\\');
  if (slash == std::string::npos) return {d.Root.get(), IndexOf(d.Root.get(), path)};
  sub = d.Root->OpenSub(IndexOf(d.Root.get(), path.substr(0, slash)));
  EXPECT_NE(sub, nullptr);
  return {sub.get(), IndexOf(sub.get(), path.substr(slash + 1))};
}

TEST(FatSafety, AFailedEraseLeavesTheEntryAsItWas) {
  // HELLO.TXT's chain broken (its cluster marked free): the delete clears its
  // attributes, the erase refuses, and the attributes are put back.
  std::vector<uint8_t> image = ReadBytes(FixtureImage(12));
  const FatGeometry g = GeometryOf(image);
  // Link 0 marks a cluster as free. A file cannot own such a cluster, so its chain counts as
  // broken at the first step.
  PutLink(image, g, FirstClusterOf(image, "HELLO   TXT"), 0);
  const MemoryRun r = RunOnMemory(image, {"a:\\hello.txt", "/dy"}, "y");
  EXPECT_EQ(r.Result.ExitCode, DiskReadError) << r.Result.Report;
  EXPECT_TRUE(r.Bytes == image);
}

TEST(FatSafety, EraseTakesReadOnlyFilesAndClearsNothingWhenItRefuses) {
  std::vector<uint8_t> image = ReadBytes(FixtureImage(16));
  const FatGeometry g = GeometryOf(image);
  {
    // The user answered for it: a read-only file goes as it is.
    MemoryDrive d(image);
    EXPECT_EQ(d.Root->Erase(IndexOf(d.Root.get(), "ro.txt")), 0);
    // 0xE5 in the first name byte marks an entry as deleted. It is there already after Erase,
    // before Finish has freed the clusters.
    EXPECT_EQ(d.Device->Bytes()[EntryOffset(image, "RO      TXT")], 0xE5);
  }
  // The same file with its first cluster marked free. The second drive starts from this changed
  // image, not from the result of the block above.
  PutLink(image, g, FirstClusterOf(image, "RO      TXT"), 0);
  MemoryDrive d(image);
  EXPECT_EQ(d.Root->Erase(IndexOf(d.Root.get(), "ro.txt")), DiskReadError);
  // Stronger than comparing the bytes alone: a write that was undone afterwards would leave equal
  // bytes but be counted.
  EXPECT_EQ(d.Device->WriteCount(), 0);
  EXPECT_TRUE(d.Device->Bytes() == image);
}

TEST(FatSafety, EachFatCopyIsUpdatedFromItsOwnContents) {
  // One byte of the first FAT zeroed, in the sector that holds FRAG.BIN's
  // chain (fsck: "FATs differ - using second FAT"); erasing FRAG.BIN must
  // not carry it into the second copy.
  std::vector<uint8_t> image = ReadBytes(FixtureImage(16));
  const FatGeometry g = GeometryOf(image);
  // Taken before the damage is done, as it is the reference for which entries must be free
  // afterwards.
  const std::vector<uint32_t> chain = ChainOf(image, g, FirstClusterOf(image, "FRAG    BIN"));
  ASSERT_EQ(chain.size(), 6u);
  const uint32_t hello = FirstClusterOf(image, "HELLO   TXT");
  // FAT16 entries take two bytes, so these are the FAT sectors of the two files' first clusters.
  // They must be the same sector: only then does freeing FRAG.BIN rewrite the sector with the
  // damaged byte.
  ASSERT_EQ(hello * 2 / g.BytesPerSector, chain[0] * 2 / g.BytesPerSector);
  // Clears the low byte of HELLO.TXT's entry in the first copy alone, so the two copies now differ
  // there.
  image[g.ReservedSectors * g.BytesPerSector + 2 * hello] = 0;
  MemoryDrive d(image);
  ASSERT_EQ(d.Root->Erase(IndexOf(d.Root.get(), "frag.bin")), 0);
  // Erase marks the directory entry; the chains are freed here. Without this call the FAT
  // comparison would find FRAG.BIN's clusters still taken.
  ASSERT_EQ(d.Finish(), 0);
  const std::vector<uint8_t> after = d.Device->Bytes();
  for (uint32_t copy = 0; copy < 2; ++copy) {
    for (uint32_t n = 2; n <= g.MaxCluster(); ++n) {
      const bool freed = std::find(chain.begin(), chain.end(), n) != chain.end();
      // The chain's entries must be 0 in both copies. The others must equal the same copy before
      // the erase, which includes the damaged entry: still damaged in copy 0, still whole in copy
      // 1.
      ASSERT_EQ(FatEntryOf(after, g, copy, n), freed ? 0 : FatEntryOf(image, g, copy, n)) << copy << " " << n;
    }
  }
  const std::string path = NewScratchDir() + "/after.img";
  WriteBytes(path, after);
  std::string fsck;
  // The exit code is not looked at, because the copies still differ at HELLO.TXT and fsck may
  // object to that.
  Fsck(path, fsck);
  EXPECT_EQ(fsck.find("Both FATs appear to be corrupt"), std::string::npos) << fsck;
}

struct SharedChain {
  const char* Name;
  int Bits;
  std::string Erased;  // "dir\\file" or "file"
  // Changes the sound fixture in place. It gets the geometry because link positions depend on the
  // FAT type and the layout.
  std::function<void(std::vector<uint8_t>&, const FatGeometry&)> Damage;
};

void PrintTo(const SharedChain& c, std::ostream* os) { *os << c.Name; }

class FatSharedChain : public ::testing::TestWithParam<SharedChain> {};

// Damages a fixture so that freeing the named file's clusters could harm something else or could
// not be done in full. The erase must notice this from the FAT and the directories before its
// first write, hence the three checks: read error, no write counted, same bytes.
TEST_P(FatSharedChain, EndsTheEraseBeforeAnythingIsWritten) {
  const SharedChain c = GetParam();
  std::vector<uint8_t> image = ReadBytes(FixtureImage(c.Bits));
  c.Damage(image, GeometryOf(image));
  MemoryDrive d(image);
  std::unique_ptr<DirectoryHandle> sub;
  // `sub` is declared outside so that it keeps a subdirectory's handle open until the erase is
  // done.
  const auto [dir, index] = Locate(d, c.Erased, sub);
  EXPECT_EQ(dir->Erase(index), DiskReadError);
  EXPECT_EQ(d.Device->WriteCount(), 0);
  EXPECT_TRUE(d.Device->Bytes() == image);
}

// The last cluster of a file or directory. Its FAT entry normally holds the end mark, so
// overwriting it ties the chain to another one without losing any of its own clusters.
uint32_t LastOf(const std::vector<uint8_t>& b, const FatGeometry& g, const std::string& name11) {
  return ChainOf(b, g, FirstClusterOf(b, name11)).back();
}

INSTANTIATE_TEST_SUITE_P(
    Fat, FatSharedChain,
    ::testing::Values(
        SharedChain{"ChainHoldsTheRootCluster", 32, "many\\f01.txt",
                    [](auto& b, const auto& g) { PutLink(b, g, LastOf(b, g, "F01     TXT"), g.RootCluster); }},
        SharedChain{"ClusterWithTwoPredecessors", 16, "frag.bin",
                    [](auto& b, const auto& g) {
                      // BIG.DAT's fourth cluster now follows both its third and FRAG.BIN's last.
                      // Erasing FRAG.BIN along its chain would free the rest of BIG.DAT.
                      PutLink(b, g, LastOf(b, g, "FRAG    BIN"), ChainOf(b, g, FirstClusterOf(b, "BIG     DAT"))[3]);
                    }},
        SharedChain{"HeadReachedByAnotherChain", 12, "readme.txt",
                    [](auto& b, const auto& g) {
                      // README.TXT's own chain is intact. The conflict shows only when other
                      // chains are looked at: HELLO.TXT runs into it and would be left pointing at
                      // freed clusters.
                      PutLink(b, g, LastOf(b, g, "HELLO   TXT"), FirstClusterOf(b, "README  TXT"));
                    }},
        SharedChain{"ChainRunsIntoAnotherHead", 12, "hello.txt",
                    [](auto& b, const auto& g) {
                      // The same damage as in the case before, with the other file erased: here
                      // the chain to be freed is the one that runs on into a foreign file.
                      PutLink(b, g, LastOf(b, g, "HELLO   TXT"), FirstClusterOf(b, "README  TXT"));
                    }},
        SharedChain{"HeadNamedByAnEntryElsewhere", 16, "hello.txt",
                    [](auto& b, const auto&) {
                      const size_t f01 = EntryOffset(b, "F01     TXT");
                      const size_t hello = EntryOffset(b, "HELLO   TXT");
                      // F01.TXT, an entry in MANY, now claims HELLO.TXT's first cluster. The FAT
                      // shows nothing unusual, so the directories below the root have to be
                      // searched as well.
                      b[f01 + 26] = b[hello + 26];
                      b[f01 + 27] = b[hello + 27];
                    }},
        SharedChain{"HeadNamedByTheLabel", 12, "hello.txt",
                    [](auto& b, const auto&) {
                      const size_t label = LabelEntryOffset(b);
                      const size_t hello = EntryOffset(b, "HELLO   TXT");
                      // A label normally owns no clusters, yet a cluster number in its entry
                      // counts as a claim here.
                      b[label + 26] = b[hello + 26];
                      b[label + 27] = b[hello + 27];
                    }},
        SharedChain{"HeadNamedPastAnEndMark", 12, "hello.txt",
                    [](auto& b, const auto& g) {
                      // A slot after DIR1's end mark, which fsck.fat reads as an entry.
                      const uint32_t dir1 = FirstClusterOf(b, "DIR1       ");
                      // Slot 8 of DIR1's first cluster: entries are 32 bytes long, so it starts
                      // 256 bytes into the cluster.
                      const size_t slot = (g.FirstDataSector + (dir1 - 2) * g.SectorsPerCluster) * g.BytesPerSector + 8 * 32;
                      const std::string name = "LATE    TXT";
                      std::copy(name.begin(), name.end(), b.begin() + static_cast<std::ptrdiff_t>(slot));
                      // The archive attribute alone makes the slot look like an ordinary file.
                      b[slot + 11] = 0x20;
                      const size_t hello = EntryOffset(b, "HELLO   TXT");
                      b[slot + 26] = b[hello + 26];
                      b[slot + 27] = b[hello + 27];
                    }},
        SharedChain{"HeadNamedInADirectoryWithoutItsDotEntry", 16, "hello.txt",
                    [](auto& b, const auto& g) {
                      // MANY, no directory to DELVO without its ".", still is one to fsck.fat.
                      const uint32_t many = FirstClusterOf(b, "MANY       ");
                      // The "." entry is the first in a subdirectory, so marking the cluster's
                      // first byte as deleted removes it.
                      b[(g.FirstDataSector + (many - 2) * g.SectorsPerCluster) * g.BytesPerSector] = 0xE5;
                      const size_t f01 = EntryOffset(b, "F01     TXT");
                      const size_t hello = EntryOffset(b, "HELLO   TXT");
                      // This claim on HELLO.TXT's cluster lies inside the directory just damaged,
                      // so passing over that directory would miss it.
                      b[f01 + 26] = b[hello + 26];
                      b[f01 + 27] = b[hello + 27];
                    }},
        SharedChain{"ChainLeavesTheVolume", 12, "hello.txt",
                    [](auto& b, const auto& g) { PutLink(b, g, LastOf(b, g, "HELLO   TXT"), g.MaxCluster() + 1); }},
        SharedChain{"ChainLoops", 16, "frag.bin",
                    [](auto& b, const auto& g) {
                      // FRAG.BIN has six clusters on FAT16. Its last now points back at its third,
                      // so following the chain without a check would never end.
                      PutLink(b, g, LastOf(b, g, "FRAG    BIN"), ChainOf(b, g, FirstClusterOf(b, "FRAG    BIN"))[2]);
                    }},
        SharedChain{"DirectoryChainRunsIntoAFile", 16, "many\\f01.txt",
                    [](auto& b, const auto& g) {
                      // F01.TXT's own chain is sound. What is damaged is the directory that holds
                      // it, whose chain now takes in FRAG.BIN from its second cluster on.
                      PutLink(b, g, LastOf(b, g, "MANY       "), ChainOf(b, g, FirstClusterOf(b, "FRAG    BIN"))[1]);
                    }},
        SharedChain{"Fat32RootChainRunsIntoAFile", 32, "hello.txt",
                    [](auto& b, const auto& g) {
                      // On FAT32 the root is a cluster chain as well and can run into a file.
                      // HELLO.TXT itself is not damaged, but the volume is no longer fit for an
                      // erase.
                      PutLink(b, g, ChainOf(b, g, g.RootCluster).back(), ChainOf(b, g, FirstClusterOf(b, "BIG     DAT"))[1]);
                    }}),
    [](const auto& p) { return std::string(p.param.Name); });

// ---- What a listing cannot read ----

// Byte offset of the first byte of a cluster.
size_t ClusterAt(const FatGeometry& g, uint32_t cluster) {
  // Widening before the multiplication lets the offset be computed in size_t. Cluster numbers
  // below 2 have no data area and must not be passed.
  return (g.FirstDataSector + size_t{cluster - 2} * g.SectorsPerCluster) * g.BytesPerSector;
}

// Points the entry with this 11-byte name at another first cluster.
void PointAt(std::vector<uint8_t>& b, const std::string& name11, uint32_t cluster) {
  const size_t at = EntryOffset(b, name11);
  // The low word goes to bytes 26 and 27, the high word to 20 and 21. The numbers used on FAT12
  // and FAT16 fit the low word, so the high bytes become 0 there.
  b[at + 26] = static_cast<uint8_t>(cluster);
  b[at + 27] = static_cast<uint8_t>(cluster >> 8);
  b[at + 20] = static_cast<uint8_t>(cluster >> 16);
  b[at + 21] = static_cast<uint8_t>(cluster >> 24);
}

// A cluster that nothing uses: free in the FAT.
uint32_t AFreeCluster(const std::vector<uint8_t>& b, const FatGeometry& g) {
  // Searches downwards from the highest cluster and stops at the first free one. There is no lower
  // limit, so the volume must have a free cluster.
  uint32_t c = g.MaxCluster();
  while (FatEntryOf(b, g, 0, c) != 0) --c;
  return c;
}

struct Unreadable {
  const char* Name;
  int Bits;
  // Damages the image; a read range that fails (length 0: none) is answered.
  std::function<void(std::vector<uint8_t>&, const FatGeometry&, uint64_t& badAt, uint64_t& badLength)> Damage;
  std::string Notice;        // the one notice
  // Looked for directly after a line break, so these must match from the start of a line, spacing
  // included.
  std::vector<std::string> Kept;    // listing lines (their start) still there
  // Looked for anywhere in the output, so a short text such as a bare file name is the stricter
  // choice.
  std::vector<std::string> Missed;  // texts no longer in the listing
};

void PrintTo(const Unreadable& c, std::ostream* os) { *os << c.Name; }

class FatUnreadable : public ::testing::TestWithParam<Unreadable> {};

// One notice per directory (or name) that the listing cannot show, the exit
// code unchanged, and the rest of the tree listed, what was read of the
// damaged directory included.
TEST_P(FatUnreadable, IsSaidOnceAndTheRestOfTheTreeIsListed) {
  const Unreadable c = GetParam();
  std::vector<uint8_t> image = ReadBytes(FixtureImage(c.Bits));
  uint64_t badAt = 0, badLength = 0;
  c.Damage(image, GeometryOf(image), badAt, badLength);
  // With length 0 RunOnMemory sets no read fault, so cases that damage only the image run on a
  // device that reads well.
  const MemoryRun r = RunOnMemory(image, {"a:\\*.*", "/f"}, "", 0, badAt, badLength);
  EXPECT_EQ(r.Result.ExitCode, 0) << r.Result.Report;
  EXPECT_EQ(r.Result.Notices, std::vector<std::string>{c.Notice});
  EXPECT_EQ(r.Writes, 0);
  // HELLO.TXT stands in the root's first cluster and is touched by none of the cases, so its line
  // has to appear in each of them.
  const std::vector<std::string> always = {"   hello.txt        13    a 02/03/2001     4:05  a:\\"};
  for (const std::vector<std::string>* lines : {&always, &c.Kept}) {
    for (const std::string& line : *lines) EXPECT_NE(r.Result.Stdout.find("\n" + line), std::string::npos) << line << "\n" << r.Result.Stdout;
  }
  for (const std::string& text : c.Missed) EXPECT_EQ(r.Result.Stdout.find(text), std::string::npos) << text;
}

const char* const ManyNotice = "cannot read a:\\many\\: disk read error";
const char* const F01 = "     f01.txt         8    a 01/01/2000     0:00  a:\\many\\";
// Just the name, because it serves as a missed text: it lies in a later cluster of MANY and must
// not turn up in any form.
const char* const F40 = "f40.txt";
// Lies three directories deep, so its line shows that the walk went on through the rest of the
// tree.
const char* const BigDat = "     big.dat      5000    a 05/05/2005     5:05  a:\\dir1\\sub2\\deep3\\";

INSTANTIATE_TEST_SUITE_P(
    Fat, FatUnreadable,
    ::testing::Values(
        // MANY is clusters 5, 68, 69 (16 slots each): what its first cluster holds is kept.
        Unreadable{"ChainLeavesTheVolume", 16,
                   [](auto& b, const auto& g, auto&, auto&) { PutLink(b, g, FirstClusterOf(b, "MANY       "), 0xFFF0); },
                   ManyNotice, {F01, BigDat}, {F40}},
        Unreadable{"ChainLoops", 16,
                   [](auto& b, const auto& g, auto&, auto&) {
                     const auto chain = ChainOf(b, g, FirstClusterOf(b, "MANY       "));
                     // The second cluster leads back to the first. The third, which holds f40.txt,
                     // is no longer reached, and nothing already read may be listed again.
                     PutLink(b, g, chain[1], chain[0]);
                   },
                   ManyNotice, {F01, BigDat}, {F40}},
        Unreadable{"ChainRunsIntoAFreeCluster", 16,
                   [](auto& b, const auto& g, auto&, auto&) {
                     // The link leads to a cluster inside the volume whose own entry is 0. The
                     // target's entry has to be looked at, as a range check would let it pass.
                     PutLink(b, g, FirstClusterOf(b, "MANY       "), AFreeCluster(b, g));
                   },
                   ManyNotice, {F01, BigDat}, {F40}},
        Unreadable{"ChainRunsIntoABadCluster", 12,
                   [](auto& b, const auto& g, auto&, auto&) {
                     const uint32_t bad = AFreeCluster(b, g);
                     // 0xFF7 is FAT12's mark for a bad cluster. The cluster is found first and
                     // marked afterwards, since the search goes by entries that are 0.
                     PutLink(b, g, bad, 0xFF7);
                     PutLink(b, g, FirstClusterOf(b, "MANY       "), bad);
                   },
                   ManyNotice, {F01, BigDat}, {F40}},
        Unreadable{"StartsOutsideTheVolume", 16,
                   [](auto& b, const auto& g, auto&, auto&) { PointAt(b, "MANY       ", g.MaxCluster() + 1); },
                   ManyNotice, {BigDat, "        many     <dir>      01/01/2000     0:00  a:\\"}, {"f01.txt"}},
        Unreadable{"StartsAtAFreeCluster", 16,
                   [](auto& b, const auto& g, auto&, auto&) { PointAt(b, "MANY       ", AFreeCluster(b, g)); },
                   ManyNotice, {BigDat}, {"f01.txt"}},
        Unreadable{"HasNoCluster", 16, [](auto& b, const auto&, auto&, auto&) { PointAt(b, "MANY       ", 0); },
                   ManyNotice, {BigDat}, {"f01.txt"}},
        Unreadable{"HoldsAFile", 32,
                   [](auto& b, const auto&, auto&, auto&) { PointAt(b, "MANY       ", FirstClusterOf(b, "HELLO   TXT")); },
                   ManyNotice, {BigDat}, {"f01.txt"}},
        Unreadable{"IsEnteredTwice", 12,
                   [](auto& b, const auto&, auto&, auto&) { PointAt(b, "SUB2       ", FirstClusterOf(b, "DIR1       ")); },
                   "cannot read a:\\dir1\\sub2\\: disk read error", {F01}, {"big.dat", "a:\\dir1\\sub2\\"}},
        Unreadable{"ReadFails", 16,
                   [](auto& b, const auto& g, auto& at, auto& length) {
                     // Aims at MANY's second cluster, so its first has been read when the error
                     // comes and f01.txt can still be listed.
                     at = ClusterAt(g, ChainOf(b, g, FirstClusterOf(b, "MANY       "))[1]) + 40;
                     length = 1;
                   },
                   ManyNotice, {F01, BigDat}, {F40}},
        // The FAT32 root is clusters 2 and 18: DIR1, MANY and HELLO.TXT are in the first.
        Unreadable{"RootChainLeavesTheVolume", 32,
                   [](auto& b, const auto& g, auto&, auto&) { PutLink(b, g, g.RootCluster, 0x0FFFFFF0); },
                   "cannot read a:\\: disk read error", {F01, BigDat}, {"frag.bin"}},
        Unreadable{"NameWithABackslash", 16,
                   [](auto& b, const auto&, auto&, auto&) { b[EntryOffset(b, "PLAIN   TXT") + 2] = '\\'; },
                   "left out a:\\pl\\in.txt: the name holds \\", {F01, BigDat}, {"plain.txt", "pl\\in"}}),
    [](const auto& p) { return std::string(p.param.Name); });

TEST(FatSafety, AnEntryChangedSinceItWasReadIsLeftAloneAndSoIsTheFreeCount) {
  const std::vector<uint8_t> image = ReadBytes(FixtureImage(32));
  MemoryDrive d(image);
  const size_t index = IndexOf(d.Root.get(), "frag.bin");
  const uint8_t renamed = 'G';
  // The entry now reads GRAG.BIN on the device. Zero writes afterwards means that the free count
  // was not marked unknown either, although on FAT32 that is the first write of an erase.
  d.Device->Put(EntryOffset(image, "FRAG    BIN"), &renamed, 1);
  EXPECT_EQ(d.Root->Erase(index), FileNotFound);
  EXPECT_EQ(d.Device->WriteCount(), 0);
}

TEST(FatSafety, DotEntriesStayDirectoriesWhateverTheirBits) {
  // DIR1's ".." with its directory bit cleared: still no file to offer,
  // read or erase.
  std::vector<uint8_t> image = ReadBytes(FixtureImage(12));
  const FatGeometry g = GeometryOf(image);
  const uint32_t dir1 = FirstClusterOf(image, "DIR1       ");
  // ".." is the second entry of a subdirectory, hence the 32 bytes after the cluster's start.
  const size_t dotdot = (g.FirstDataSector + (dir1 - 2) * g.SectorsPerCluster) * g.BytesPerSector + 32;
  ASSERT_EQ(image[dotdot + 1], '.');
  // Replaces the directory attribute by the archive bit, as an ordinary file has it. From here on
  // only the name tells that this is a directory.
  image[dotdot + 11] = 0x20;
  MemoryDrive d(image);
  std::unique_ptr<DirectoryHandle> sub = d.Root->OpenSub(IndexOf(d.Root.get(), "dir1"));
  ASSERT_NE(sub, nullptr);
  size_t i = 0;
  while (i < sub->Count() && sub->NameAt(i) != "..") ++i;
  // Makes sure that the search ended at the entry and not at the end of the directory, so that the
  // index may be used below.
  ASSERT_LT(i, sub->Count());
  SearchRec S;
  ASSERT_TRUE(sub->Stat(i, S));
  EXPECT_TRUE(sub->IsDirectoryAt(i));
  EXPECT_EQ(S.Attr & Directory, Directory);
  EXPECT_FALSE(S.Regular);
  char head[8];
  int got = 0;
  // A head read reports the refusal with -1, while Erase answers with a DOS error number.
  EXPECT_EQ(sub->ReadHead(i, head, sizeof head, got), -1);
  EXPECT_EQ(sub->Erase(i), AccessDenied);
  EXPECT_EQ(d.Device->WriteCount(), 0);
}

TEST(FatSafety, ASubdirectoryWithoutItsDotEntryIsNoDirectory) {
  // DIR1 made to point at HELLO.TXT's cluster: text, not entries.
  std::vector<uint8_t> image = ReadBytes(FixtureImage(12));
  const size_t dir1 = EntryOffset(image, "DIR1       ");
  const uint32_t hello = FirstClusterOf(image, "HELLO   TXT");
  const FatGeometry g = GeometryOf(image);
  const size_t data = (g.FirstDataSector + (hello - 2) * g.SectorsPerCluster) * g.BytesPerSector;
  // A well-formed file entry, with the remaining bytes zero. The refusal must therefore come from
  // the missing ".", not from unreadable contents.
  const uint8_t fake[32] = {'F', 'A', 'K', 'E', ' ', ' ', ' ', ' ', 'T', 'X', 'T', 0x20};
  std::copy(std::begin(fake), std::end(fake), image.begin() + static_cast<std::ptrdiff_t>(data));
  image[dir1 + 26] = static_cast<uint8_t>(hello);
  image[dir1 + 27] = static_cast<uint8_t>(hello >> 8);
  std::unique_ptr<FatVolume> volume = FatVolume::Mount(std::make_unique<MemoryBlockDevice>(image), 0);
  std::vector<FatEntry> entries;
  EXPECT_FALSE(volume->ReadDirectory(hello, entries));
  // The entry that was in the cluster must not be handed out along with the refusal.
  EXPECT_TRUE(entries.empty());
}

struct Interrupted {
  int Bits;
  std::string File;
};

void PrintTo(const Interrupted& c, std::ostream* os) { *os << "FAT" << c.Bits << " " << c.File; }

class FatInterrupted : public ::testing::TestWithParam<Interrupted> {};

// Counts the writes of a complete erase, then repeats the erase on fresh drives that stop taking
// writes after 0, 1, 2 and so on up to the last but one. What is left on the device must be free
// of cross links, and fsck's complaints must be of the harmless kinds.
TEST_P(FatInterrupted, LeavesAtWorstLostClustersOrphansAnUnknownCountOrFatsDifferingInFreedEntries) {
  const Interrupted c = GetParam();
  const std::vector<uint8_t> image = ReadBytes(FixtureImage(c.Bits));
  const FatGeometry g = GeometryOf(image);
  int writes = 0;
  {
    MemoryDrive d(image);
    ASSERT_EQ(d.Root->Erase(IndexOf(d.Root.get(), c.File)), 0);
    ASSERT_EQ(d.Finish(), 0);
    writes = d.Device->WriteCount();
  }
  ASSERT_GE(writes, 3);
  const std::string path = NewScratchDir() + "/cut.img";
  // `cut` stays below `writes`, so at least one write is lost in each round and the error expected
  // below has to occur.
  for (int cut = 0; cut < writes; ++cut) {
    SCOPED_TRACE("cut off after write " + std::to_string(cut) + " of " + std::to_string(writes));
    MemoryDrive d(image, cut);
    const int erased = d.Root->Erase(IndexOf(d.Root.get(), c.File));
    // The cut may fall into the erase or into the freeing of the chain. Finish is called only if
    // Erase succeeded, and one of the two must report the failure.
    EXPECT_NE(erased == 0 ? d.Finish() : erased, 0);
    const std::vector<uint8_t> after = d.Device->Bytes();
    ExpectNoCrossLinks(after);
    // The copies differ only where one has freed an entry the other still holds.
    for (uint32_t n = 2; n <= g.MaxCluster(); ++n) {
      const uint32_t a = FatEntryOf(after, g, 0, n), b = FatEntryOf(after, g, 1, n);
      // Two different links that are both non-zero would mean that something other than freeing
      // had changed an entry.
      ASSERT_TRUE(a == b || a == 0 || b == 0) << n;
    }
    WriteBytes(path, after);
    std::string fsck;
    // The exit code says too little here, as lost clusters are an allowed result. The text of the
    // output is judged instead.
    Fsck(path, fsck);
    EXPECT_TRUE(HarmlessAfterInterruption(fsck, path)) << fsck;
  }
}

INSTANTIATE_TEST_SUITE_P(Fat, FatInterrupted,
                         ::testing::Values(Interrupted{12, "frag.bin"}, Interrupted{16, "rootlo~1.txt"},
                                           Interrupted{32, "frag.bin"}, Interrupted{32, "rootlo~1.txt"}),
                         [](const auto& p) {
                           // FAT16 with "rootlo~1.txt" becomes "Fat16_rootlo_1_txt", as dots and
                           // tildes are not allowed in test names.
                           std::string name = "Fat" + std::to_string(p.param.Bits) + "_" + p.param.File;
                           std::replace_if(name.begin(), name.end(), [](char ch) { return !std::isalnum(ch); }, '_');
                           return name;
                         });

TEST(FatSafety, TheEntryReachesTheImageBeforeTheFatAndTheCountIsUnknownMeanwhile) {
  // Each write and flush of one erase, by region: I the FSInfo sector, D the
  // directory, F a FAT copy, | a flush.
  const std::vector<uint8_t> image = ReadBytes(FixtureImage(32));
  const FatGeometry g = GeometryOf(image);
  MemoryDrive d(image);
  ASSERT_EQ(d.Root->Erase(IndexOf(d.Root.get(), "rootlo~1.txt")), 0);
  ASSERT_EQ(d.Finish(), 0);
  std::string order;
  const uint64_t fatStart = uint64_t{g.ReservedSectors} * g.BytesPerSector;
  // Covers all FAT copies, so a write to either of them is shown as F.
  const uint64_t fatEnd = fatStart + uint64_t{g.FatCount} * g.FatSectors * g.BytesPerSector;
  for (const MemoryBlockDevice::Event& e : d.Device->Events()) {
    if (e.Flush) order += '|';
    else if (e.Offset == uint64_t{g.FsInfoSector} * g.BytesPerSector) order += 'I';
    else if (e.Offset >= fatStart && e.Offset < fatEnd) order += 'F';
    else order += 'D';
  }
  // The long name crosses into another cluster: two directory writes.
  EXPECT_EQ(order, "I|DD|FF|I");
}

TEST(FatSafety, AListingReadsWhatItFollowsNotWhatTheBootSectorClaims) {
  // 2 GiB, nearly all zero: a FAT32 boot sector claiming 0x0FFFFFF4 clusters,
  // one FAT of 1 GiB, an empty root in cluster 2.
  const uint64_t size = uint64_t{2} << 30;
  auto device = std::make_unique<MemoryBlockDevice>(size);
  MemoryBlockDevice* dev = device.get();
  uint8_t boot[512] = {0xEB, 0x58, 0x90};
  // Stores numbers least significant byte first, as the boot sector needs them; put32 is made of
  // two 16-bit halves.
  auto put16 = [&](size_t at, uint32_t v) { boot[at] = static_cast<uint8_t>(v), boot[at + 1] = static_cast<uint8_t>(v >> 8); };
  auto put32 = [&](size_t at, uint32_t v) { put16(at, v & 0xFFFF), put16(at + 2, v >> 16); };
  // At 4 bytes per entry the claimed clusters need 2097152 sectors of 512 bytes, which is the 1
  // GiB FAT.
  const uint32_t claimed = 0x0FFFFFF4, fatSectors = 2097152, reserved = 32;
  put16(11, 512);
  boot[13] = 1;
  put16(14, reserved);
  boot[16] = 1;
  boot[21] = 0xF8;
  // The total belongs to the claim: it goes far beyond the 4194304 sectors that the device has.
  put32(32, reserved + fatSectors + claimed);
  put32(36, fatSectors);
  put32(44, 2);
  put16(48, 1);
  boot[510] = 0x55;
  boot[511] = 0xAA;
  dev->Put(0, boot, sizeof boot);
  // Three 4-byte entries: 0 and 1 are reserved, and entry 2 holds an end mark, so the root
  // consists of one cluster.
  const uint8_t fat[12] = {0xF8, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0x0F};
  dev->Put(reserved * 512, fat, sizeof fat);
  std::unique_ptr<Drive> drive = MakeFatDrive(std::move(device), 0);
  ASSERT_NE(drive, nullptr);
  std::unique_ptr<DirectoryHandle> root = drive->OpenRoot();
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->Count(), 0u);
  // Opening the drive and its root may take a few sectors, but no pass over the FAT.
  EXPECT_LE(dev->BytesRead(), 16u * 1024);
  // The volume holds the clusters the device has room for.
  const int64_t fit = static_cast<int64_t>((size - uint64_t{reserved + fatSectors} * 512) / 512);
  EXPECT_EQ(drive->TotalBytes(), fit * 512);
  // One less than the total, because the root directory occupies cluster 2.
  EXPECT_EQ(drive->FreeBytes(), (fit - 1) * 512);
  // Counting free clusters may read 4 bytes for each cluster that fits, about 8 MiB, plus some
  // slack. Reading the whole FAT as claimed would break this limit.
  EXPECT_LE(dev->BytesRead(), 4 * static_cast<uint64_t>(fit) + 64 * 1024);
}

TEST(FatSafety, ADirectoryChainLoopEndsItsReadAfterOneRound) {
  // MANY's first cluster (full: 16 entries) linked to itself.
  std::vector<uint8_t> image = ReadBytes(FixtureImage(16));
  const FatGeometry g = GeometryOf(image);
  const uint32_t many = FirstClusterOf(image, "MANY       ");
  // A full cluster has no end mark to stop at, so the link is followed, and it leads straight
  // back.
  PutLink(image, g, many, many);
  auto device = std::make_unique<MemoryBlockDevice>(image);
  MemoryBlockDevice* dev = device.get();
  std::unique_ptr<FatVolume> volume = FatVolume::Mount(std::move(device), 0);
  // Mounting reads too, so the count starts after it.
  const uint64_t before = dev->BytesRead();
  std::vector<FatEntry> looped;
  EXPECT_FALSE(volume->ReadDirectory(many, looped));
  // The entries of the one round are kept, and each just once, although the read is answered as
  // failed.
  EXPECT_EQ(looped.size(), g.ClusterBytes() / 32);
  // The cluster once, and the FAT sector that links it.
  EXPECT_LE(dev->BytesRead() - before, g.ClusterBytes() + g.BytesPerSector);
}

// Boot sectors with exactly `clusters` clusters, with a FAT12/16 or a FAT32 BPB.
std::vector<uint8_t> BootSectorFor(uint32_t clusters, bool fat32Bpb, uint64_t& bytes) {
  std::vector<uint8_t> s(512, 0);
  auto put16 = [&](size_t at, uint32_t v) { s[at] = static_cast<uint8_t>(v), s[at + 1] = static_cast<uint8_t>(v >> 8); };
  s[0] = 0xEB;
  s[1] = 0x3C;
  s[2] = 0x90;
  put16(11, 512);
  s[13] = 1;
  const uint32_t reserved = fat32Bpb ? 32 : 1, rootEntries = fat32Bpb ? 0 : 512;
  // Reckons 4 bytes per entry whatever the type. That is more than FAT12 and FAT16 need, which
  // does no harm, and it is rounded up to whole sectors: 4084 clusters take 32.
  const uint32_t fatSectors = ((clusters + 2) * 4 + 511) / 512;
  put16(14, reserved);
  s[16] = 1;
  put16(17, rootEntries);
  s[21] = 0xF8;
  // Adds up the areas so that exactly `clusters` sectors remain for data. For 4084 clusters: 1 +
  // 32 + 32 + 4084 = 4149.
  const uint32_t total = reserved + fatSectors + rootEntries * 32 / 512 + clusters;
  // The total goes into the 32-bit field for both layouts, and the 16-bit field stays 0.
  put16(32, total & 0xFFFF);
  put16(34, total >> 16);
  if (fat32Bpb) {
    // A FAT32 boot sector keeps the FAT length at offset 36 and leaves the 16-bit one at 22 zero.
    // 16 bits are enough here, as 65525 clusters need 512 sectors.
    put16(36, fatSectors);
    put16(44, 2);
  } else {
    put16(22, fatSectors);
  }
  s[510] = 0x55;
  s[511] = 0xAA;
  bytes = uint64_t{total} * 512;
  return s;
}

struct TypeBoundary {
  uint32_t Clusters;
  bool Fat32Bpb;
  // Whether the boot sector must be accepted. If it is false, the test ends after the refusal and
  // Type is not compared.
  bool Sane;
  FatType Type;
};

void PrintTo(const TypeBoundary& c, std::ostream* os) {
  *os << c.Clusters << " clusters" << (c.Fat32Bpb ? " FAT32 boot sector" : "") << (c.Sane ? " sound" : " refused");
}

class FatTypeBoundary : public ::testing::TestWithParam<TypeBoundary> {};

// Tries the cluster counts on both sides of the limits: FAT12 ends at 4084 and FAT16 at 65524. A
// layout that does not fit the type given by the count, such as 65524 clusters with a FAT32 boot
// sector, is refused.
TEST_P(FatTypeBoundary, TheClusterCountAloneDecidesTheType) {
  const TypeBoundary c = GetParam();
  uint64_t bytes = 0;
  const std::vector<uint8_t> boot = BootSectorFor(c.Clusters, c.Fat32Bpb, bytes);
  FatGeometry g;
  ASSERT_EQ(ParseBootSector(boot.data(), bytes, g), c.Sane);
  if (!c.Sane) return;
  EXPECT_EQ(g.Type, c.Type);
  EXPECT_EQ(g.ClusterCount, c.Clusters);
  // Cut to what the device holds, the type stays.
  FatGeometry cut;
  // At one sector per cluster the device now lacks 100 clusters. 4085 shrink to 3985, which by
  // themselves would mean FAT12, yet the type must follow the boot sector's count, as the FAT
  // entries were laid out for it.
  ASSERT_TRUE(ParseBootSector(boot.data(), bytes - 100 * 512, cut));
  EXPECT_EQ(cut.Type, c.Type);
  EXPECT_EQ(cut.ClusterCount, c.Clusters - 100);
}

INSTANTIATE_TEST_SUITE_P(Fat, FatTypeBoundary,
                         ::testing::Values(TypeBoundary{4084, false, true, FatType::Fat12},
                                           TypeBoundary{4085, false, true, FatType::Fat16},
                                           TypeBoundary{65524, false, true, FatType::Fat16},
                                           TypeBoundary{65525, false, false, FatType::Fat16},
                                           TypeBoundary{65524, true, false, FatType::Fat32},
                                           TypeBoundary{65525, true, true, FatType::Fat32}),
                         RowName());

}  // namespace
}  // namespace delvo::testing
