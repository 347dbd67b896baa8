// Disk images with partition tables, made with sfdisk and mkfs.fat: an MBR
// with logical partitions, a GPT with an ESP, a Linux and a basic-data
// partition, a 4Kn GPT; listed as mtools lists them at their offsets,
// erased cleanly with every other byte of the disk kept; damaged tables
// read as far as they can be, and said.
#include "fat/partition_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>

#include "dos/dos_error.h"
#include "fat/fat_volume.h"
#include "linux/linux_platform.h"
#include "support/fat_bytes.h"
#include "support/fat_image.h"
#include "support/fixture.h"
#include "support/memory_block_device.h"

namespace delvo::testing {
namespace {

// One partition of a test disk: its number, first sector and size in
// sectors, what sfdisk calls its type, and the mkfs.fat options of the FAT
// made in it (empty: none).
struct Part {
  int Number;
  uint64_t Start, Sectors;
  std::string Type, Fat;
};

struct Disk {
  std::string Path;
  uint32_t SectorBytes = 512;
  std::vector<Part> Parts;
  uint64_t Offset(int number) const {
    for (const Part& p : Parts) {
      if (p.Number == number) return p.Start * SectorBytes;
    }
    ADD_FAILURE() << "no partition " << number;
    return 0;
  }
  uint64_t Bytes(int number) const {
    for (const Part& p : Parts) {
      if (p.Number == number) return p.Sectors * SectorBytes;
    }
    return 0;
  }
};

// mkfs.fat in each partition that gets one, then a few files and a
// directory, different in each (the partition number in the names).
void Fill(const Disk& d) {
  const std::string src = NewScratchDir();
  for (const Part& p : d.Parts) {
    if (p.Fat.empty()) continue;
    const std::string n = std::to_string(p.Number);
    Tool("mkfs.fat " + p.Fat + " -S " + std::to_string(d.SectorBytes) + " -n PART" + n + " --offset " +
         std::to_string(p.Start) + " " + Quote(d.Path) + " " + std::to_string(p.Sectors * d.SectorBytes / 1024) +
         " >/dev/null 2>&1");
    const std::string at = Quote(d.Path + "@@" + std::to_string(p.Start * d.SectorBytes));
    Tool("cd " + Quote(src) + " && rm -rf P && mkdir -p P/SUB" + n + " && for f in A B C; do echo ${f}" + n +
         " > P/${f}" + n + ".BAK; echo $f > P/SUB" + n + "/$f.TXT; done && echo keep > P/KEEP" + n +
         ".TXT && mcopy -s -i " + at + " P/* ::/");
  }
}

// An MBR: a FAT12 primary partition, an extended one holding three logical
// partitions (FAT16, Linux, FAT16), and a FAT16 primary after it.
Disk MbrWithLogicalPartitions() {
  Disk d{NewScratchDir() + "/mbr.img", 512,
         {{1, 2048, 8192, "c", "-F 12 -s 4"},
          {2, 10240, 61440, "5", ""},
          {3, 73728, 16384, "e", "-F 16 -s 1"},
          {5, 12288, 16384, "6", "-F 16 -s 1"},
          {6, 30720, 8192, "83", ""},
          {7, 40960, 16384, "e", "-F 16 -s 1"}}};
  Tool("truncate -s 48M " + Quote(d.Path));
  std::string table = "label: dos\nlabel-id: 0x44454c56\n";
  for (const Part& p : d.Parts) {
    table += "start=" + std::to_string(p.Start) + ", size=" + std::to_string(p.Sectors) + ", type=" + p.Type + "\n";
  }
  Tool("printf '" + table + "' | sfdisk -q " + Quote(d.Path));
  Fill(d);
  return d;
}

// A GPT: an ESP (FAT16), a Linux partition, a basic-data partition (FAT32).
std::string GptTable(const Disk& d) {
  std::string table = "label: gpt\nlabel-id: 44454C56-0000-4000-8000-000000000001\n";
  for (const Part& p : d.Parts) {
    table += "start=" + std::to_string(p.Start) + ", size=" + std::to_string(p.Sectors) + ", type=" + p.Type + "\n";
  }
  return table;
}

Disk GptDisk() {
  Disk d{NewScratchDir() + "/gpt.img", 512,
         {{1, 2048, 40960, "U", "-F 16 -s 1"},
          {2, 43008, 20480, "L", ""},
          {3, 63488, 131072, "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7", "-F 32 -s 1"}}};
  Tool("truncate -s 96M " + Quote(d.Path) + " && printf '" + GptTable(d) + "' | sfdisk -q " + Quote(d.Path));
  Fill(d);
  return d;
}

// What mdir -/ -a -b lists of the FAT volume at `offset`, as "::/DIR/NAME".
std::set<std::string> MtoolsPaths(const Disk& d, uint64_t offset) {
  const std::vector<std::string> paths = MdirPaths(d.Path + "@@" + std::to_string(offset));
  return {paths.begin(), paths.end()};
}

// What DELVO lists of drive X: over `target` with /F /C, in mdir's form.
std::set<std::string> DelvoPaths(const std::string& target, int& code) {
  TestConsole screen;
  InProcessRun run{{"x:\\*.*", "/f", "/c"}, "X:=" + target};
  run.Cwd = "/";
  const RunResult r = RunInProcess(run, screen);
  code = r.ExitCode;
  std::set<std::string> out;
  std::istringstream in(r.Stdout);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() < 50 || line[44] != ':' || line.substr(49, 3) != "X:\\") continue;
    std::string name = line.substr(0, 12);
    name.erase(0, name.find_first_not_of(' '));
    if (name == "." || name == "..") continue;
    std::string dir = line.substr(51);
    std::replace(dir.begin(), dir.end(), '\\', '/');
    out.insert("::" + dir + name + (line.find("<DIR>") != std::string::npos ? "/" : ""));
  }
  return out;
}

// The drive table's report for one entry; empty when it makes a drive.
std::string TableReport(const std::string& entry) { return MakeHostSetup(entry, "/").TableError; }

TEST(MbrDisk, EachFatPartitionListsAsMtoolsListsItAndTheOthersAreNamed) {
  const Disk d = MbrWithLogicalPartitions();
  // sfdisk numbers them as the test does: the logical ones 5, 6, 7.
  const std::string listed = Tool("sfdisk -l " + Quote(d.Path));
  for (const Part& p : d.Parts) {
    EXPECT_NE(listed.find(d.Path + std::to_string(p.Number) + " "), std::string::npos) << listed;
  }
  for (int n : {1, 5, 7, 3}) {
    SCOPED_TRACE("partition " + std::to_string(n));
    int code = 0;
    const std::set<std::string> delvo = DelvoPaths(d.Path + "@" + std::to_string(n), code);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(delvo, MtoolsPaths(d, d.Offset(n)));
    EXPECT_TRUE(delvo.count("::/SUB" + std::to_string(n) + "/")) << "the partition's own files";
  }
  // Without a number: the first FAT partition in the order of the numbers.
  int code = 0;
  EXPECT_EQ(DelvoPaths(d.Path, code), MtoolsPaths(d, d.Offset(1)));
  const std::string entry = "DELVO_DRIVES entry \"X:=" + d.Path;
  EXPECT_EQ(TableReport("X:=" + d.Path + "@6"),
            entry + "@6\": partition 6 holds no FAT volume; the disk's FAT partitions are 1, 3, 5 and 7 (error 15)");
  EXPECT_EQ(TableReport("X:=" + d.Path + "@2"),
            entry + "@2\": partition 2 is the extended partition, not a volume; the disk's FAT partitions are 1, 3, 5 "
                    "and 7 (error 15)");
  EXPECT_EQ(TableReport("X:=" + d.Path + "@8"),
            entry + "@8\": the disk has no partition 8; the disk's FAT partitions are 1, 3, 5 and 7 (error 15)");
}

// An erase in one partition: that partition is clean after it (fsck.fat on
// its bytes), the files are gone as mtools sees them, and every byte of the
// disk outside the partition is as it was.
void EraseInOnePartition(const Disk& d, int n) {
  const std::vector<uint8_t> before = ReadBytes(d.Path);
  TestConsole screen;
  InProcessRun run{{"x:\\*.bak", "/dy"}, "X:=" + d.Path + "@" + std::to_string(n)};
  run.Cwd = "/";
  const RunResult r = RunInProcess(run, screen);
  ASSERT_EQ(r.ExitCode, 0) << r.Report;
  EXPECT_NE(r.Stdout.find("3 file(s) deleted"), std::string::npos) << r.Stdout;
  const std::vector<uint8_t> after = ReadBytes(d.Path);
  ASSERT_EQ(after.size(), before.size());
  const uint64_t from = d.Offset(n), to = from + d.Bytes(n);
  EXPECT_TRUE(std::equal(before.begin(), before.begin() + static_cast<std::ptrdiff_t>(from), after.begin()));
  EXPECT_TRUE(std::equal(before.begin() + static_cast<std::ptrdiff_t>(to), before.end(),
                         after.begin() + static_cast<std::ptrdiff_t>(to)));
  const std::vector<uint8_t> part(after.begin() + static_cast<std::ptrdiff_t>(from),
                                  after.begin() + static_cast<std::ptrdiff_t>(to));
  std::string fsck;
  EXPECT_EQ(FsckBytes(part, fsck), 0) << fsck;
  const std::set<std::string> left = MtoolsPaths(d, from);
  for (const char* f : {"A", "B", "C"}) EXPECT_EQ(left.count("::/" + std::string(f) + std::to_string(n) + ".BAK"), 0u);
  EXPECT_EQ(left.count("::/SUB" + std::to_string(n) + "/A.TXT"), 1u);
}

TEST(MbrDisk, AnEraseInALogicalPartitionLeavesEveryOtherByte) { EraseInOnePartition(MbrWithLogicalPartitions(), 5); }

TEST(GptDisk, EspAndBasicDataListAsMtoolsListsThemAndAnEraseKeepsEveryOtherByte) {
  const Disk d = GptDisk();
  for (int n : {1, 3}) {
    SCOPED_TRACE("partition " + std::to_string(n));
    int code = 0;
    EXPECT_EQ(DelvoPaths(d.Path + "@" + std::to_string(n), code), MtoolsPaths(d, d.Offset(n)));
    EXPECT_EQ(code, 0);
  }
  int code = 0;
  EXPECT_EQ(DelvoPaths(d.Path, code), MtoolsPaths(d, d.Offset(1))) << "the ESP comes first";
  EXPECT_EQ(TableReport("X:=" + d.Path + "@2"), "DELVO_DRIVES entry \"X:=" + d.Path +
                                                    "@2\": partition 2 holds no FAT volume; the disk's FAT partitions "
                                                    "are 1 and 3 (error 15)");
  EraseInOnePartition(d, 3);
}

TEST(GptDisk, ADamagedPrimaryHeaderIsReadFromItsBackupAndSaid) {
  const Disk d = GptDisk();
  std::vector<uint8_t> bytes = ReadBytes(d.Path);
  bytes[512 + 16] ^= 0xFF;  // the header's checksum
  WriteBytes(d.Path, bytes);
  const FileServicesSetup setup = MakeHostSetup("X:=" + d.Path + "@3", "/");
  EXPECT_EQ(setup.TableError, "");
  const uint64_t last = bytes.size() / 512 - 1;
  EXPECT_EQ(setup.TableNotices,
            std::vector<std::string>{"DELVO_DRIVES entry \"X:=" + d.Path + "@3\": the GPT header at sector 1 has a "
                                     "wrong checksum; its backup at sector " + std::to_string(last) + " is read"});
  int code = 0;
  EXPECT_EQ(DelvoPaths(d.Path + "@3", code), MtoolsPaths(d, d.Offset(3)));
  // With the backup damaged too there is no table to read.
  bytes[last * 512 + 16] ^= 0xFF;
  WriteBytes(d.Path, bytes);
  EXPECT_EQ(TableReport("X:=" + d.Path + "@3"),
            "DELVO_DRIVES entry \"X:=" + d.Path + "@3\": the disk has no partition 3; the disk holds no FAT partition; "
            "the GPT header at sector 1 has a wrong checksum, and the backup at the disk's last sector is no sound "
            "one either (error 15)");
}

TEST(GptDisk, WithSectorsOf4096Bytes) {
  // sfdisk writes a 4Kn table only on a device of 4096-byte sectors: a loop
  // device, which needs root.
  Disk d{NewScratchDir() + "/gpt4k.img", 4096,
         {{1, 256, 5120, "U", "-F 16 -s 1"},
          {2, 5376, 2560, "L", ""},
          {3, 7936, 5120, "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7", "-F 16 -s 1"}}};
  Tool("truncate -s 64M " + Quote(d.Path));
  int status = 0;
  const std::string loop = Tool("losetup -b 4096 -f --show " + Quote(d.Path) + " 2>/dev/null", &status);
  if (status != 0 || loop.empty()) GTEST_SKIP() << "no loop device of 4096-byte sectors here (needs root): 4Kn GPT untested";
  const std::string dev = loop.substr(0, loop.find('\n'));
  // sfdisk cannot make the kernel read a loop device's table here: said on its standard error.
  Tool("printf '" + GptTable(d) + "' | sfdisk -q " + dev + " 2>/dev/null; losetup -d " + dev);
  Fill(d);
  const PartitionTable table = ReadPartitionTable(*std::make_unique<MemoryBlockDevice>(ReadBytes(d.Path)));
  EXPECT_EQ(table.SectorBytes, 4096u);
  int code = 0;
  for (int n : {1, 3}) EXPECT_EQ(DelvoPaths(d.Path + "@" + std::to_string(n), code), MtoolsPaths(d, d.Offset(n))) << n;
  EraseInOnePartition(d, 3);
}

// ---- Damaged tables, made by hand on a memory device ----

void PutEntry(MemoryBlockDevice& d, uint64_t sector, int slot, uint8_t type, uint32_t lba, uint32_t size) {
  uint8_t e[16] = {};
  e[4] = type;
  for (int i = 0; i < 4; ++i) {
    e[8 + i] = static_cast<uint8_t>(lba >> (8 * i));
    e[12 + i] = static_cast<uint8_t>(size >> (8 * i));
  }
  d.Put(sector * 512 + 0x1BE + 16 * static_cast<uint64_t>(slot), e, sizeof e);
  const uint8_t mark[2] = {0x55, 0xAA};
  d.Put(sector * 512 + 510, mark, 2);
}

struct Damage {
  const char* Name;
  std::function<void(MemoryBlockDevice&)> Make;
  std::vector<int> Numbers;  // the partitions still read
  std::string Said;          // the one damage text
};

std::ostream& operator<<(std::ostream& os, const Damage& d) { return os << d.Name; }

class DamagedTable : public ::testing::TestWithParam<Damage> {};

TEST_P(DamagedTable, IsReadAsFarAsItGoesAndSaid) {
  MemoryBlockDevice d(uint64_t{64} << 20);
  // An extended partition at sector 1000 (to sector 101000), its first EBR
  // there with logical partition 5.
  PutEntry(d, 0, 0, 0x0C, 100, 800);
  PutEntry(d, 0, 1, 0x05, 1000, 100000);
  PutEntry(d, 1000, 0, 0x06, 10, 90);
  GetParam().Make(d);
  const PartitionTable t = ReadPartitionTable(d);
  std::vector<int> numbers;
  for (const DiskPartition& p : t.Partitions) numbers.push_back(p.Number);
  EXPECT_EQ(numbers, GetParam().Numbers);
  EXPECT_EQ(t.Damage, std::vector<std::string>{GetParam().Said});
}

INSTANTIATE_TEST_SUITE_P(
    Mbr, DamagedTable,
    ::testing::Values(
        // Links are relative to the extended partition's start, where 0 ends
        // the chain: a loop runs among the later EBRs.
        Damage{"ChainLoopsBack",
               [](MemoryBlockDevice& d) {
                 PutEntry(d, 1000, 1, 0x05, 200, 100);  // the next EBR at 1200
                 PutEntry(d, 1200, 0, 0x06, 10, 90);
                 PutEntry(d, 1200, 1, 0x05, 300, 100);  // then 1300, which names 1200 again
                 PutEntry(d, 1300, 1, 0x05, 200, 100);
               },
               {1, 5, 6}, "the chain of logical partitions loops: entry 2 of the EBR at sector 1300 names sector 1200 again"},
        Damage{"ChainLoopsOnItself",
               [](MemoryBlockDevice& d) {
                 PutEntry(d, 1000, 1, 0x0F, 200, 100);
                 PutEntry(d, 1200, 1, 0x0F, 200, 100);
               },
               {1, 5}, "the chain of logical partitions loops: entry 2 of the EBR at sector 1200 names sector 1200 again"},
        Damage{"ChainLeavesTheDisk",
               [](MemoryBlockDevice& d) { PutEntry(d, 1000, 1, 0x05, 0x7FFFFFFF, 100); },
               {1, 5},
               "the chain of logical partitions leaves the disk: entry 2 of the EBR at sector 1000 names sector "
               "2147484647"},
        Damage{"LogicalPartitionStartsOutsideTheDisk",
               [](MemoryBlockDevice& d) { PutEntry(d, 1000, 0, 0x06, 0x7FFFFFFF, 90); },
               {1}, "partition 5 starts outside the disk"},
        Damage{"EbrWithoutItsMark",
               [](MemoryBlockDevice& d) {
                 PutEntry(d, 1000, 1, 0x05, 200, 100);
                 const uint8_t none[2] = {0, 0};
                 d.Put(1200 * 512 + 510, none, 2);
               },
               {1, 5}, "the EBR at sector 1200 has no 55 AA mark"}),
    [](const auto& p) { return std::string(p.param.Name); });

TEST(DamagedTable, ALongChainIsCutAtItsBound) {
  // Every EBR names the next one: far more logical partitions than Linux reads.
  MemoryBlockDevice d(uint64_t{64} << 20);
  PutEntry(d, 0, 0, 0x05, 1000, 100000);
  for (uint32_t i = 0; i < 400; ++i) {
    PutEntry(d, 1000 + 2 * uint64_t{i}, 0, 0x06, 1, 1);
    PutEntry(d, 1000 + 2 * uint64_t{i}, 1, 0x05, 2 * (i + 1), 2);
  }
  const PartitionTable t = ReadPartitionTable(d);
  EXPECT_EQ(t.Partitions.size(), static_cast<size_t>(MaxLogicalPartitions));
  ASSERT_EQ(t.Damage.size(), 1u);
  EXPECT_NE(t.Damage[0].find("goes on past 256"), std::string::npos) << t.Damage[0];
}

TEST(DamagedTable, AGptThatClaimsHugeEntryCountsIsRefusedWithoutReadingThem) {
  const Disk d = GptDisk();
  std::vector<uint8_t> bytes = ReadBytes(d.Path);
  // 4 billion entries of 4096 bytes, with the header's checksum made right
  // again: only the bound keeps the reading small.
  for (const uint64_t at : {uint64_t{512}, bytes.size() - 512}) {
    for (int i = 0; i < 4; ++i) bytes[at + 80 + static_cast<size_t>(i)] = 0xFF;
    bytes[at + 84] = 0x00, bytes[at + 85] = 0x10, bytes[at + 86] = 0, bytes[at + 87] = 0;
    std::vector<uint8_t> header(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                bytes.begin() + static_cast<std::ptrdiff_t>(at + 92));
    std::fill(header.begin() + 16, header.begin() + 20, 0);
    const uint32_t crc = Crc32(header.data(), header.size());
    for (int i = 0; i < 4; ++i) bytes[at + 16 + static_cast<size_t>(i)] = static_cast<uint8_t>(crc >> (8 * i));
  }
  MemoryBlockDevice device(bytes);
  const uint64_t readBefore = device.BytesRead();
  const PartitionTable t = ReadPartitionTable(device);
  EXPECT_TRUE(t.Partitions.empty());
  ASSERT_EQ(t.Damage.size(), 1u);
  EXPECT_NE(t.Damage[0].find("claims 4294967295 partition entries"), std::string::npos) << t.Damage[0];
  EXPECT_LE(device.BytesRead() - readBefore, 4u * 4096);
}

TEST(DamagedTable, AHybridMbrIsReadAsItsGpt) {
  // A GPT disk whose MBR also names the basic-data partition as FAT32 (0C):
  // the GPT counts, as for Linux, so partition 1 is the ESP.
  const Disk d = GptDisk();
  std::vector<uint8_t> bytes = ReadBytes(d.Path);
  MemoryBlockDevice device(bytes);
  PutEntry(device, 0, 1, 0x0C, 63488, 131072);
  const PartitionTable t = ReadPartitionTable(device);
  EXPECT_EQ(t.Type, PartitionTable::Kind::Gpt);
  ASSERT_EQ(t.Partitions.size(), 3u);
  EXPECT_EQ(t.Partitions[0].Offset, 2048u * 512);
}

TEST(Crc32, IsZlibs) {
  const std::string text = "123456789";
  EXPECT_EQ(Crc32(reinterpret_cast<const uint8_t*>(text.data()), text.size()), 0xCBF43926u);
}

}  // namespace
}  // namespace delvo::testing
