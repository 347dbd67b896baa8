// The FAT volume on the in-memory block device: failed writes in the middle
// of an erase, bad sectors, FAT copies and the FAT32 free count.
#include "platform/fat_volume.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>

#include "platform/dos_error.h"
#include "platform/fat_drive.h"
#include "platform/find.h"
#include "platform/test_screen.h"
#include "platform/text_out.h"
#include "run/run.h"
#include "support/fat_image.h"
#include "support/fixture.h"

namespace delvo::testing {
namespace {

uint32_t Le(const std::vector<uint8_t>& b, size_t at, int n) {
  // Reads n bytes, at most 4, as a little-endian number, highest byte first: 52 52 61 41 gives
  // 0x41615252.
  uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | b[at + static_cast<size_t>(i)];
  return v;
}

// A whole run over one drive A: on a memory device; the device's bytes are
// taken before the drive goes away.
struct MemoryRun {
  RunResult Result;
  std::vector<uint8_t> Bytes;
  // How many writes the device counted; FatFailedWrite uses it as the upper limit for the write to
  // fail.
  int Writes = 0;
};

// Builds the device, the drive and the services around it, then runs the program in this process.
// failWrite counts from 1, and 0 lets every write succeed; a badLength of 0 leaves the whole
// device readable.
MemoryRun RunOnMemory(const std::vector<uint8_t>& image, const std::vector<std::string>& args,
                      const std::string& keys, int failWrite = 0, uint64_t badOffset = 0, uint64_t badLength = 0) {
  auto device = std::make_unique<MemoryBlockDevice>(image);
  // Ownership moves on to the drive, then to setup and to files. This pointer stays good because
  // files lives until the function returns.
  MemoryBlockDevice* dev = device.get();
  if (failWrite > 0) dev->FailWrite(failWrite, DiskWriteError);
  if (badLength > 0) dev->FailReads(badOffset, badLength, DiskReadError);
  MemoryRun out;
  FileServicesSetup setup;
  std::unique_ptr<Drive> drive = MakeFatDrive(std::move(device), 0);
  EXPECT_NE(drive, nullptr);
  // The caller gets an empty result, with the failure already recorded above.
  if (drive == nullptr) return out;
  setup.Drives.push_back({'A', std::move(drive)});
  setup.CurrentDrive = 'A';
  setup.OpenStdout = [&out] { return std::make_unique<StringTextOut>(out.Result.Stdout); };
  FileServices files(std::move(setup));
  TestConsole screen;
  // The keys are queued before the run starts, since nobody can type during it; the erasing tests
  // pass "y" as the answer.
  screen.PushKeys(keys);
  // The last member receives the error report. It assigns rather than appends, so a later report
  // would replace an earlier one.
  Platform platform{files, screen, screen, args,
                    [&out](std::string_view line) { out.Result.Report.assign(line); }};
  out.Result.ExitCode = RunDelvo(platform);
  out.Bytes = dev->Bytes();
  out.Writes = dev->WriteCount();
  return out;
}

// Decodes entry n of FAT copy `copy` straight from the bytes.
uint32_t FatEntryOf(const std::vector<uint8_t>& b, const FatGeometry& g, uint32_t copy, uint32_t n) {
  // The copies lie one behind the other after the reserved sectors. With 4 reserved sectors, 32
  // sectors per FAT and 512 bytes per sector, copy 1 starts (4 + 32) * 512 = 18432 bytes into the
  // volume. Widening to size_t first keeps the product from overflowing 32 bits.
  const size_t base = g.Offset + (size_t{g.ReservedSectors} + size_t{copy} * g.FatSectors) * g.BytesPerSector;
  switch (g.Type) {
    case FatType::Fat12: {
      // Two 12-bit entries share three bytes, so entry n starts at byte n + n / 2. Entry 2 is the
      // low 12 bits of the pair at byte 3, entry 3 the high 12 bits of the pair at byte 4.
      const uint32_t pair = Le(b, base + n + n / 2, 2);
      return (n & 1) != 0 ? pair >> 4 : pair & 0xFFF;
    }
    case FatType::Fat16:
      return Le(b, base + 2 * size_t{n}, 2);
    case FatType::Fat32:
      // A FAT32 entry has 28 significant bits; the upper four are reserved and must not take part
      // in comparisons.
      return Le(b, base + 4 * size_t{n}, 4) & 0x0FFFFFFF;
  }
  return 0;
}

// Every live file and directory chain of the image, in every FAT copy: no
// cluster belongs to two of them and none runs through a free cluster.
void ExpectNoCrossLinks(const std::vector<uint8_t>& bytes) {
  std::unique_ptr<FatVolume> volume = FatVolume::Mount(std::make_unique<MemoryBlockDevice>(bytes), 0);
  ASSERT_NE(volume, nullptr);
  const FatGeometry& g = volume->Geometry();
  std::vector<uint32_t> starts;
  // Directories still to be read, by first cluster; 0 stands for the root directory.
  std::vector<uint32_t> pending = {0};
  while (!pending.empty()) {
    const uint32_t dir = pending.back();
    pending.pop_back();
    std::vector<FatEntry> entries;
    volume->ReadDirectory(dir, entries);
    for (const FatEntry& e : entries) {
      // "." and ".." point back to directories met elsewhere: following them would never end and
      // would count their clusters twice. A volume label owns no clusters.
      if (e.Raw[0] == '.' || e.IsLabel()) continue;
      const uint32_t first = e.FirstCluster(g.Type);
      // An empty file has no chain, and its 0 would otherwise be taken for the root directory.
      if (first == 0) continue;
      starts.push_back(first);
      if (e.IsDirectory()) pending.push_back(first);
    }
  }
  // Each copy is walked with its own owner table, since the same chain appears in all of them.
  // Clusters marked as used that no entry leads to go unnoticed here: an erase cut short may leave
  // such lost clusters.
  for (uint32_t copy = 0; copy < g.FatCount; ++copy) {
    std::map<uint32_t, int> owners;
    for (uint32_t first : starts) {
      uint32_t c = first;
      // A chain cannot have more clusters than the volume, so the limit ends the walk when a chain
      // runs in a circle.
      for (uint32_t steps = 0; steps <= g.ClusterCount; ++steps) {
        // Data clusters are numbered from 2. A number out of range ends the whole check, because
        // its FAT entry would lie outside the table.
        ASSERT_GE(c, 2u);
        ASSERT_LE(c, g.MaxCluster());
        // The count goes to 2 when a second chain reaches the cluster, and also when a chain
        // returns to itself.
        EXPECT_EQ(++owners[c], 1) << "cluster " << c << " shared, FAT copy " << copy;
        const uint32_t next = FatEntryOf(bytes, g, copy, c);
        EXPECT_NE(next, 0u) << "live chain through free cluster " << c << ", FAT copy " << copy;
        if (next == 0 || volume->IsEndOfChain(next)) break;
        c = next;
      }
    }
  }
}

struct EraseCase {
  int Bits;
  // Has to begin with "a:\\", three characters that the test's name leaves out.
  std::string FileSpec;  // one file, found once
};

class FatFailedWrite : public ::testing::TestWithParam<EraseCase> {};

// One run without a fault gives the number of writes. Then the erase is repeated from the same
// untouched image, each time with a different write failing, so every point at which it can be cut
// short is tried.
TEST_P(FatFailedWrite, EndsTheRunWithItsNumberAndLeavesNoCrossLinks) {
  const EraseCase c = GetParam();
  const std::vector<uint8_t> image = ReadBytes(FixtureImage(c.Bits));
  // The whole erase once, to count its writes: attribute, entries, FAT copies, free count.
  const MemoryRun clean = RunOnMemory(image, {c.FileSpec, "/dy"}, "y");
  ASSERT_EQ(clean.Result.ExitCode, 0) << clean.Result.Report;
  ASSERT_NE(clean.Result.Stdout.find("1 file(s) deleted"), std::string::npos);
  // Guards the loop below, which starts at write 2 and would check nothing if the erase made fewer
  // writes than that.
  ASSERT_GE(clean.Writes, 4);
  ExpectNoCrossLinks(clean.Bytes);
  // Write 1 clears the attributes, whose outcome the delete does not examine:
  // the erase goes ahead and succeeds.
  const MemoryRun attr = RunOnMemory(image, {c.FileSpec, "/dy"}, "y", 1);
  EXPECT_EQ(attr.Result.ExitCode, 0);
  EXPECT_NE(attr.Result.Stdout.find("1 file(s) deleted"), std::string::npos);
  for (int n = 2; n <= clean.Writes; ++n) {
    SCOPED_TRACE("write " + std::to_string(n) + " of " + std::to_string(clean.Writes) + " fails");
    const MemoryRun failed = RunOnMemory(image, {c.FileSpec, "/dy"}, "y", n);
    EXPECT_EQ(failed.Result.ExitCode, DiskWriteError);
    EXPECT_NE(failed.Result.Report.find("101"), std::string::npos) << failed.Result.Report;
    // The line with the totals is printed after the erase, so a run that ends early must not
    // contain it.
    EXPECT_EQ(failed.Result.Stdout.find("deleted for"), std::string::npos) << "no totals after a failure";
    ExpectNoCrossLinks(failed.Bytes);
  }
}

INSTANTIATE_TEST_SUITE_P(Fat, FatFailedWrite,
                         ::testing::Values(EraseCase{12, "a:\\frag.bin"}, EraseCase{16, "a:\\rootlo~1.txt"},
                                           EraseCase{32, "a:\\frag.bin"}, EraseCase{32, "a:\\rootlo~1.txt"}),
                         [](const auto& p) {
                           // Test names may hold only letters, digits and underscores: 16 with
                           // "a:\\rootlo~1.txt" becomes Fat16_rootlo_1_txt. The number of bits is
                           // needed too, as the same file is used on several images.
                           std::string name = "Fat" + std::to_string(p.param.Bits) + "_" + p.param.FileSpec.substr(3);
                           std::replace_if(name.begin(), name.end(), [](char ch) { return !std::isalnum(ch); }, '_');
                           return name;
                         });

// Offset of the first directory entry with this 11-byte name.
size_t EntryOffset(const std::vector<uint8_t>& bytes, const std::string& name11) {
  // The name is in its stored form: upper case, padded with blanks to 8 and 3 characters, without
  // the dot. It must be present, since without a match the result is the size of the image, which
  // is no valid index.
  return static_cast<size_t>(std::search(bytes.begin(), bytes.end(), name11.begin(), name11.end()) - bytes.begin());
}

TEST(FatBadSector, EndsOnlyTheEnumerationThatMeetsIt) {
  const std::vector<uint8_t> image = ReadBytes(FixtureImage(16));
  const size_t dir1 = EntryOffset(image, "DIR1       ");
  std::unique_ptr<FatVolume> volume = FatVolume::Mount(std::make_unique<MemoryBlockDevice>(image), 0);
  const FatGeometry g = volume->Geometry();
  // Bytes 26 and 27 of a directory entry hold the low half of the first cluster, which on FAT16 is
  // the whole number.
  const uint32_t cluster = Le(image, dir1 + 26, 2);
  // Cluster 2 is the first in the data area, hence the subtraction: with one sector per cluster,
  // cluster 5 starts three sectors after FirstDataSector.
  const uint64_t at = (uint64_t{g.FirstDataSector} + (cluster - 2) * g.SectorsPerCluster) * g.BytesPerSector;
  // One unreadable byte, in the first sector of dir1's first cluster, is enough to make reading
  // that directory fail.
  const MemoryRun r = RunOnMemory(image, {"a:\\*.*", "/f"}, "", 0, at + 100, 1);
  EXPECT_EQ(r.Result.ExitCode, 0);
  // The entry of dir1 is stored in the root directory, which is still readable, so it is listed;
  // what is missing is the listing of its contents.
  EXPECT_NE(r.Result.Stdout.find("        dir1     <dir>"), std::string::npos);
  EXPECT_NE(r.Result.Stdout.find("a:\\many\\"), std::string::npos);
  EXPECT_EQ(r.Result.Stdout.find("a:\\dir1\\"), std::string::npos) << r.Result.Stdout;
}

TEST(FatBadSector, InAFileEndsADetectionRunWithTheReadError) {
  const std::vector<uint8_t> image = ReadBytes(FixtureImage(12));
  const size_t hello = EntryOffset(image, "HELLO   TXT");
  std::unique_ptr<FatVolume> volume = FatVolume::Mount(std::make_unique<MemoryBlockDevice>(image), 0);
  const FatGeometry g = volume->Geometry();
  const uint32_t cluster = Le(image, hello + 26, 2);
  const uint64_t at = (uint64_t{g.FirstDataSector} + (cluster - 2) * g.SectorsPerCluster) * g.BytesPerSector;
  const MemoryRun r = RunOnMemory(image, {"a:\\hello.txt", "/k"}, "", 0, at, 1);
  // Unlike a bad sector in a directory, one in a file's contents ends the run, with the error
  // number as the exit code.
  EXPECT_EQ(r.Result.ExitCode, DiskReadError);
  EXPECT_NE(r.Result.Report.find("100"), std::string::npos);
}

TEST(FatBadSector, InTheFatLeavesTheDriveWithoutAnAnswerForFreeSpace) {
  const std::vector<uint8_t> image = ReadBytes(FixtureImage(16));
  auto device = std::make_unique<MemoryBlockDevice>(image);
  device->FailReads(4 * 512 + 10, 1, DiskReadError);  // inside the first FAT copy
  std::unique_ptr<Drive> drive = MakeFatDrive(std::move(device), 0);
  // The damage does not prevent the drive from being made; it shows when the free clusters are to
  // be counted.
  ASSERT_NE(drive, nullptr);
  // -1 means that the free space is not known, as distinct from 0, a full drive.
  EXPECT_EQ(drive->FreeBytes(), -1);
  EXPECT_GT(drive->TotalBytes(), 0);
}

TEST(FatVolume, WritesOnlyTheActiveFatWhenMirroringIsOff) {
  std::vector<uint8_t> image = ReadBytes(FixtureImage(32));
  image[0x28] = 0x81;  // ExtFlags: no mirroring, FAT copy 1 active
  image[0x29] = 0x00;
  std::unique_ptr<FatVolume> probe = FatVolume::Mount(std::make_unique<MemoryBlockDevice>(image), 0);
  ASSERT_NE(probe, nullptr);
  const FatGeometry g = probe->Geometry();
  // Makes sure that the changed flags were understood; otherwise the comparisons below would be
  // testing a mirrored volume.
  ASSERT_FALSE(g.Mirrored);
  const MemoryRun r = RunOnMemory(image, {"a:\\frag.bin", "/dy"}, "y");
  ASSERT_EQ(r.Result.ExitCode, 0) << r.Result.Report;
  const size_t copy0 = size_t{g.ReservedSectors} * g.BytesPerSector;
  const size_t copy1 = copy0 + size_t{g.FatSectors} * g.BytesPerSector;
  const size_t fatBytes = size_t{g.FatSectors} * g.BytesPerSector;
  // The inactive copy must stay as it was, while the active one must differ, or the erase would
  // have freed nothing.
  EXPECT_TRUE(std::equal(image.begin() + copy0, image.begin() + copy0 + fatBytes, r.Bytes.begin() + copy0));
  EXPECT_FALSE(std::equal(image.begin() + copy1, image.begin() + copy1 + fatBytes, r.Bytes.begin() + copy1));
  // Copy 0 still holds the chain of the erased file. No directory entry leads to it any more, so
  // it does not count as a cross-link.
  ExpectNoCrossLinks(r.Bytes);
}

// The FSInfo free count stored before the erase: 0 keeps the fixture's own
// (right) count.
class FatFsInfo : public ::testing::TestWithParam<uint32_t> {};

TEST_P(FatFsInfo, FreeCountIsKeptRightOrLeftUnknown) {
  std::vector<uint8_t> image = ReadBytes(FixtureImage(32));
  // The free count stands 488 bytes into the FSInfo sector.
  const size_t count = 512 + 488;  // FSInfo in sector 1
  ASSERT_EQ(Le(image, 512, 4), 0x41615252u);
  std::unique_ptr<FatVolume> before = FatVolume::Mount(std::make_unique<MemoryBlockDevice>(image), 0);
  // The fixture's stored count has to agree with the volume's own, or the case with parameter 0
  // would prove nothing.
  ASSERT_EQ(Le(image, count, 4), before->FreeBytes() / before->Geometry().ClusterBytes());
  if (GetParam() != 0) {
    // Stores the count low byte first, the order in which Le reads it: 5 becomes 05 00 00 00.
    for (int i = 0; i < 4; ++i) image[count + static_cast<size_t>(i)] = static_cast<uint8_t>(GetParam() >> (8 * i));
  }
  const MemoryRun r = RunOnMemory(image, {"a:\\frag.bin", "/dy"}, "y");
  ASSERT_EQ(r.Result.ExitCode, 0) << r.Result.Report;
  std::unique_ptr<FatVolume> after = FatVolume::Mount(std::make_unique<MemoryBlockDevice>(r.Bytes), 0);
  const uint32_t exact = static_cast<uint32_t>(after->FreeBytes() / after->Geometry().ClusterBytes());
  // A stale count cannot be told from one that counts lost clusters as free:
  // it is left unknown, for the next checker to count.
  EXPECT_EQ(Le(r.Bytes, count, 4), GetParam() == 0 ? exact : 0xFFFFFFFF);
  // The checker needs the image as a file; its messages come back in fsck and are shown if it
  // finds fault.
  const std::string path = NewScratchDir() + "/after.img";
  WriteBytes(path, r.Bytes);
  std::string fsck;
  EXPECT_EQ(Fsck(path, fsck), 0) << fsck;
}

// 0xFFFFFFFF is the stored form of "unknown" and has to remain so; 5 and 128948 take the place of
// the right count.
INSTANTIATE_TEST_SUITE_P(Fat, FatFsInfo, ::testing::Values(0u, 0xFFFFFFFFu, 5u, 128948u));

TEST(FatVolume, StaysInsideItsPartition) {
  // An MBR whose partition 1 (from sector 1) is given 40 sectors (data
  // clusters 2 to 8), fewer than the FAT12 volume in it says it has: beyond
  // them lies other data.
  const std::vector<uint8_t> volume = ReadBytes(FixtureImage(12));
  std::vector<uint8_t> disk(512 + volume.size(), 0);
  std::copy(volume.begin(), volume.end(), disk.begin() + 512);
  // The first partition entry starts at 0x1BE, with the type at byte 4, the first sector at 8 and
  // the number of sectors at 12. The numbers are little-endian and the disk was filled with zeros,
  // so setting the low bytes is enough.
  disk[0x1BE + 4] = 0x01;
  disk[0x1BE + 8] = 1;
  disk[0x1BE + 12] = 40;
  disk[510] = 0x55;
  disk[511] = 0xAA;
  // One sector for the MBR and 40 for the partition: byte 20992 is the first one outside it.
  const size_t end = 41 * 512;
  // HELLO.TXT lies in cluster 6: erased. FRAG.BIN (clusters 70 on) leaves
  // the volume: the erase ends with 100 before anything is written.
  const MemoryRun hello = RunOnMemory(disk, {"a:\\hello.txt", "/dy"}, "y");
  EXPECT_EQ(hello.Result.ExitCode, 0) << hello.Result.Report;
  EXPECT_TRUE(std::equal(disk.begin() + end, disk.end(), hello.Bytes.begin() + end));
  // Something inside the partition must have changed; without this the check above would also pass
  // for an erase that wrote nothing.
  EXPECT_FALSE(std::equal(disk.begin(), disk.begin() + end, hello.Bytes.begin()));
  const MemoryRun frag = RunOnMemory(disk, {"a:\\frag.bin", "/dy"}, "y");
  EXPECT_EQ(frag.Result.ExitCode, DiskReadError);
  EXPECT_TRUE(frag.Bytes == disk);
  // MANY's first cluster (5) lies inside, its later ones (68, 69) outside:
  // they are not even read.
  const MemoryRun list = RunOnMemory(disk, {"a:\\many\\*.*", "/f"}, "");
  // The first cluster of the directory is still listed, although the chain then leads out of the
  // partition.
  EXPECT_NE(list.Result.Stdout.find("f01.txt"), std::string::npos) << list.Result.Stdout;
  EXPECT_EQ(list.Result.Stdout.find("f40.txt"), std::string::npos) << list.Result.Stdout;
}

TEST(FatVolume, ReadsAFragmentedFileThroughItsChain) {
  const std::vector<uint8_t> image = ReadBytes(FixtureImage(12));
  std::unique_ptr<FatVolume> volume = FatVolume::Mount(std::make_unique<MemoryBlockDevice>(image), 0);
  ASSERT_NE(volume, nullptr);
  std::vector<FatEntry> root;
  ASSERT_TRUE(volume->ReadDirectory(0, root));
  const auto frag = std::find_if(root.begin(), root.end(),
                                 [](const FatEntry& e) { return std::memcmp(e.Raw.data(), "FRAG    BIN", 11) == 0; });
  ASSERT_NE(frag, root.end());
  // Larger than the file, so that the read has to stop at the file's 3000 bytes and not at the end
  // of the buffer.
  std::vector<uint8_t> buf(4000, 0);
  size_t got = 0;
  ASSERT_EQ(volume->ReadHead(*frag, buf.data(), buf.size(), got), 0);
  ASSERT_EQ(got, 3000u);
  std::string expected;
  // The file consists of numbered lines of 10 bytes, 000000000 to 000000299. Clusters read in the
  // wrong order would break the sequence, which a file of equal bytes would not show.
  for (int i = 0; expected.size() < 3000; ++i) {
    char line[16];
    std::snprintf(line, sizeof line, "%09d\n", i);
    expected += line;
  }
  EXPECT_EQ(std::string(buf.begin(), buf.begin() + 3000), expected.substr(0, 3000));
}

TEST(FatVolume, RefusesToEraseWhatIsNoPlainFileOrHasChanged) {
  const std::vector<uint8_t> image = ReadBytes(FixtureImage(16));
  auto device = std::make_unique<MemoryBlockDevice>(image);
  MemoryBlockDevice* dev = device.get();
  std::unique_ptr<Drive> drive = MakeFatDrive(std::move(device), 0);
  ASSERT_NE(drive, nullptr);
  ASSERT_EQ(drive->PrepareForWriting(), 0);
  std::unique_ptr<DirectoryHandle> root = drive->OpenRoot();
  ASSERT_TRUE(dev->Writable());
  // Looks the name up through the open directory; the index found is what Erase and SetAttr take.
  auto indexOf = [&](const std::string& name) {
    SearchRec S;
    EXPECT_EQ(FindFirst(root.get(), name, AnyFile, S), 0) << name;
    return S.Index;
  };
  EXPECT_EQ(root->Erase(indexOf("dir1")), AccessDenied);
  EXPECT_EQ(root->Erase(indexOf("fixture")), AccessDenied);
  EXPECT_EQ(root->Erase(indexOf("ro.txt")), AccessDenied);  // until SetAttr clears the bit
  const size_t hello = EntryOffset(image, "HELLO   TXT");
  // Replaces the first letter on the device alone. The open directory still finds hello.txt, but
  // the entry on the device no longer matches it, so Erase has to refuse.
  const uint8_t renamed = 'J';
  dev->Put(hello, &renamed, 1);  // changed behind the directory's back
  EXPECT_EQ(root->Erase(indexOf("hello.txt")), FileNotFound);
  // None of the four refusals wrote anything, and Put, the test's own change, is not counted.
  EXPECT_EQ(dev->WriteCount(), 0);
  // The attribute change keeps the directory and label bits and touches one byte.
  const size_t ro = EntryOffset(image, "RO      TXT");
  EXPECT_EQ(root->SetAttr(indexOf("ro.txt"), 0), 0);
  std::vector<uint8_t> after = dev->Bytes();
  // Undoes the test's own change in the copy, so that the comparison below sees just what SetAttr
  // did.
  after[hello] = image[hello];
  // Byte 11 of a directory entry holds the attributes; it is set back after this check so that the
  // remaining bytes can be compared in one go.
  EXPECT_EQ(after[ro + 11], 0x00);
  after[ro + 11] = image[ro + 11];
  EXPECT_TRUE(after == image);
  EXPECT_EQ(root->Erase(indexOf("ro.txt")), 0);
}

TEST(FatVolume, WritesNothingUntilMadeWritable) {
  const std::vector<uint8_t> image = ReadBytes(FixtureImage(12));
  auto device = std::make_unique<MemoryBlockDevice>(image);
  MemoryBlockDevice* dev = device.get();
  std::unique_ptr<Drive> drive = MakeFatDrive(std::move(device), 0);
  // PrepareForWriting has not been called: reading and searching work without it, while both kinds
  // of change are refused with WriteProtected.
  std::unique_ptr<DirectoryHandle> root = drive->OpenRoot();
  SearchRec S;
  ASSERT_EQ(FindFirst(root.get(), "hello.txt", AnyFile, S), 0);
  EXPECT_EQ(root->SetAttr(S.Index, 0), WriteProtected);
  EXPECT_EQ(root->Erase(S.Index), WriteProtected);
  EXPECT_TRUE(dev->Bytes() == image);
}

}  // namespace
}  // namespace delvo::testing
