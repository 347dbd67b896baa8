// MBR, EBR chain and GPT reading. Every number read is checked against the
// disk before it is used, so a hostile table can hide partitions but never
// steer a read outside the disk, loop, or take memory beyond fixed bounds.
#include "fat/partition_table.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <set>

#include "fat/fat_geometry.h"
#include "fat/little_endian.h"

namespace delvo {

namespace {

// Reads a disk's partition table into byte ranges and finds the FAT volume a partition number asks
// for. ReadPartitionTable judges sector 0: a FAT boot sector makes the image a raw volume, a
// protective entry leads to ReadGpt, other valid tables to ReadMbr and from there to ReadLogical.
// Flaws in a table are collected as text in Damage instead of stopping the caller, and FindVolume
// adds them to its reason when it finds nothing.
constexpr uint64_t MbrSector = 512;
// Also a marker: ReadGpt compares Problem with it to tell a sector without a header from a damaged
// header.
constexpr const char* NoSignature = "has no EFI PART signature";

bool IsExtended(uint8_t type) { return type == 0x05 || type == 0x0F || type == 0x85; }

std::string Sector(uint64_t lba) { return "sector " + std::to_string(lba); }

// Written with a subtraction because offset + n could wrap. With size 1000, offset 600 and n 500,
// 500 is more than the 400 left, so the answer is false.
bool Inside(uint64_t offset, uint64_t n, uint64_t size) { return offset <= size && n <= size - offset; }

// A partition from its byte range: kept when its start is on the disk (its
// end cut to the disk's), said and left out otherwise.
void AddPartition(PartitionTable& t, int number, uint64_t offset, uint64_t size, uint64_t diskSize) {
  if (size == 0) return;
  if (offset >= diskSize) {
    t.Damage.push_back("partition " + std::to_string(number) + " starts outside the disk");
    return;
  }
  // The subtraction cannot go below zero after the check above. On a disk of 1000 bytes, a
  // partition of 500 at 800 keeps 200.
  t.Partitions.push_back({number, offset, std::min(size, diskSize - offset)});
}

// The logical partitions: the EBR chain of the extended partition at `start`.
void ReadLogical(BlockDevice& device, PartitionTable& t, uint64_t start) {
  const uint64_t size = device.Size();
  std::set<uint64_t> visited;
  uint64_t ebr = start;
  std::string from = "the extended partition's entry";
  // Numbers 1 to 4 belong to the four entries of the MBR, so logical partitions count from 5.
  int number = 5;
  for (int steps = 0;; ++steps) {
    if (steps == MaxLogicalPartitions) {
      t.Damage.push_back("the chain of logical partitions goes on past " + std::to_string(MaxLogicalPartitions) +
                         " (" + from + " names " + Sector(ebr) + ")");
      return;
    }
    // The first test bounds the sector number before it is multiplied; the second wants the whole
    // sector on the disk.
    if (ebr > size / MbrSector || !Inside(ebr * MbrSector, MbrSector, size)) {
      t.Damage.push_back("the chain of logical partitions leaves the disk: " + from + " names " + Sector(ebr));
      return;
    }
    // Without this, a link back would list the same partitions again under new numbers until the
    // step limit.
    if (!visited.insert(ebr).second) {
      t.Damage.push_back("the chain of logical partitions loops: " + from + " names " + Sector(ebr) + " again");
      return;
    }
    uint8_t s[MbrSector];
    if (device.Read(ebr * MbrSector, s, sizeof s) != 0) {
      t.Damage.push_back("the EBR at " + Sector(ebr) + " cannot be read");
      return;
    }
    if (s[510] != 0x55 || s[511] != 0xAA) {
      t.Damage.push_back("the EBR at " + Sector(ebr) + " has no 55 AA mark");
      return;
    }
    // Entry 1: the logical partition, from this EBR; entry 2: the next EBR,
    // from the start of the extended partition.
    const uint8_t* logical = s + 0x1BE;
    const uint8_t* link = s + 0x1CE;
    // An EBR without a usable entry 1 takes no number: used, empty, used gives 5 and 6. A
    // partition that AddPartition leaves out for starting off the disk does take one.
    if (logical[4] != 0 && !IsExtended(logical[4]) && Le32(logical + 12) != 0) {
      AddPartition(t, number, (ebr + Le32(logical + 8)) * MbrSector, uint64_t{Le32(logical + 12)} * MbrSector,
                   size);
      ++number;
    }
    // The normal end of the chain, so no damage is noted.
    if (!IsExtended(link[4]) || Le32(link + 8) == 0) return;
    from = "entry 2 of the EBR at " + Sector(ebr);
    // With the extended partition at 1000 and a link of 500, the next EBR is at 1500, wherever
    // this one lies. The sum is made in 64 bits and cannot wrap.
    ebr = start + Le32(link + 8);
  }
}

PartitionTable ReadMbr(BlockDevice& device, const uint8_t* s) {
  PartitionTable t;
  t.Type = PartitionTable::Kind::Mbr;
  const uint64_t size = device.Size();
  // 0 can stand for "none yet", since entries that start at sector 0 are skipped.
  uint64_t extended = 0;
  for (int i = 0; i < 4; ++i) {
    const uint8_t* e = s + 0x1BE + 16 * i;
    const uint8_t type = e[4];
    const uint64_t lba = Le32(e + 8);
    if (type == 0 || lba == 0 || Le32(e + 12) == 0) continue;
    if (IsExtended(type)) {
      // Linux follows the first extended partition only.
      if (extended == 0) {
        extended = lba;
        t.Extended = i + 1;
      }
      continue;
    }
    // The number is the entry's place, so empty entries leave gaps.
    AddPartition(t, i + 1, lba * MbrSector, uint64_t{Le32(e + 12)} * MbrSector, size);
  }
  // Read after all four entries, so that logical partitions follow the primary ones in the list;
  // FindVolume takes the first match when asked for 0.
  if (extended != 0) ReadLogical(device, t, extended);
  return t;
}

struct GptRead {
  bool Sound = false;
  std::string Problem;  // why it is not
  std::vector<DiskPartition> Partitions;
  std::vector<std::string> Damage;
};

// The GPT whose header is at `lba` (sector size `ss`).
GptRead ReadGptAt(BlockDevice& device, uint32_t ss, uint64_t lba) {
  GptRead r;
  const uint64_t size = device.Size();
  const uint64_t sectors = size / ss;
  std::vector<uint8_t> h(ss);
  // A sector number below the count of whole sectors also keeps lba * ss within the disk's size.
  if (lba >= sectors || device.Read(lba * ss, h.data(), ss) != 0) {
    r.Problem = "cannot be read";
    return r;
  }
  if (std::memcmp(h.data(), "EFI PART", 8) != 0) {
    r.Problem = NoSignature;
    return r;
  }
  const uint32_t headerSize = Le32(&h[12]);
  // The lower bound covers the last field used, the checksum at 88 to 91; the upper one keeps the
  // copy below inside the sector read.
  if (headerSize < 92 || headerSize > ss) {
    r.Problem = "gives a wrong header size";
    return r;
  }
  const uint32_t stored = Le32(&h[16]);
  std::vector<uint8_t> zeroed(h.begin(), h.begin() + headerSize);
  // The header's checksum is computed with its own field taken as zero, hence the copy.
  std::fill(zeroed.begin() + 16, zeroed.begin() + 20, 0);
  if (Crc32(zeroed.data(), zeroed.size()) != stored) {
    r.Problem = "has a wrong checksum";
    return r;
  }
  if (Le64(&h[24]) != lba) {
    r.Problem = "names another sector as its own";
    return r;
  }
  const uint64_t entriesLba = Le64(&h[72]);
  const uint32_t count = Le32(&h[80]);
  const uint32_t entrySize = Le32(&h[84]);
  // 128 bytes times a power of two (the UEFI rule), at most a sector.
  if (entrySize < 128 || entrySize > 4096 || (entrySize & (entrySize - 1)) != 0) {
    r.Problem = "gives a wrong partition entry size";
    return r;
  }
  // Multiplied in 64 bits and capped before anything is allocated: 128 entries of 128 bytes make
  // 16384.
  const uint64_t bytes = uint64_t{count} * entrySize;
  if (bytes > MaxGptEntryBytes) {
    r.Problem = "claims " + std::to_string(count) + " partition entries";
    return r;
  }
  // The last condition refuses entries that would cover the header itself. With 512-byte sectors
  // and 16384 bytes of entries, a header at 999 allows entries from 967, which end just before it,
  // but not from 968.
  if (entriesLba < 1 || entriesLba > sectors || !Inside(entriesLba * ss, bytes, size) ||
      (lba >= entriesLba && lba * ss < entriesLba * ss + bytes)) {
    r.Problem = "places its partition entries outside the disk";
    return r;
  }
  std::vector<uint8_t> entries(bytes);
  if (bytes > 0 && device.Read(entriesLba * ss, entries.data(), entries.size()) != 0) {
    r.Problem = "has partition entries that cannot be read";
    return r;
  }
  if (Crc32(entries.data(), entries.size()) != Le32(&h[88])) {
    r.Problem = "has partition entries with a wrong checksum";
    return r;
  }
  static const std::array<uint8_t, 16> unused{};
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* e = &entries[uint64_t{i} * entrySize];
    // An all-zero type marks an unused entry. It still uses up its number, so entries 0 and 2
    // become partitions 1 and 3.
    if (std::memcmp(e, unused.data(), unused.size()) == 0) continue;
    const uint64_t first = Le64(e + 32), last = Le64(e + 40);
    const int number = static_cast<int>(i) + 1;  // at most 8192 entries
    // One bad entry is left out and the rest of the table stays usable. Unlike in AddPartition, a
    // range that runs past the end is not cut.
    if (first == 0 || first > last || last >= sectors) {
      r.Damage.push_back("partition " + std::to_string(number) + " lies outside the disk");
      continue;
    }
    // The last sector is included: 2048 to 4095 is 2048 sectors.
    r.Partitions.push_back({number, first * ss, (last - first + 1) * ss});
  }
  r.Sound = true;
  return r;
}

PartitionTable ReadGpt(BlockDevice& device) {
  PartitionTable t;
  t.Type = PartitionTable::Kind::Gpt;
  const uint64_t size = device.Size();
  // The header's place tells the sector size: 512, or 4096 on 4Kn disks.
  GptRead primary = ReadGptAt(device, 512, 1);
  uint32_t ss = 512;
  if (!primary.Sound) {
    GptRead large = ReadGptAt(device, 4096, 1);
    // The 4096-byte reading wins when it is sound, or when only it found a signature; its problem
    // is then the one reported and its size the first tried for the backup.
    if (large.Sound || (primary.Problem == NoSignature && large.Problem != NoSignature)) {
      primary = std::move(large);
      ss = 4096;
    }
  }
  if (!primary.Sound) {
    // The backup at the disk's last sector holds the same table.
    for (const uint32_t tried : {ss, ss == 512 ? 4096u : 512u}) {
      // Without this, a disk smaller than one sector would make `last` wrap around.
      if (size / tried == 0) continue;
      const uint64_t last = size / tried - 1;
      GptRead backup = ReadGptAt(device, tried, last);
      if (!backup.Sound) continue;
      // Built before `primary` is replaced, as it quotes the primary's problem.
      t.Notice = "the GPT header at sector 1 " + primary.Problem + "; its backup at " + Sector(last) + " is read";
      primary = std::move(backup);
      ss = tried;
      break;
    }
  }
  t.SectorBytes = ss;
  if (!primary.Sound) {
    t.Damage.push_back("the GPT header at sector 1 " + primary.Problem + ", and the backup at the disk's last sector "
                       "is no sound one either");
    return t;
  }
  t.Partitions = std::move(primary.Partitions);
  t.Damage = std::move(primary.Damage);
  return t;
}

}  // namespace

uint32_t Crc32(const uint8_t* data, size_t n, uint32_t crc) {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  // Inverting here and at the end lets a caller pass an earlier result as `crc` to continue over
  // the next piece of data.
  crc = ~crc;
  for (size_t i = 0; i < n; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

namespace {

bool HoldsFat(BlockDevice& device, const DiskPartition& p) {
  uint8_t boot[512];
  FatGeometry g;
  return p.Size >= sizeof boot && device.Read(p.Offset, boot, sizeof boot) == 0 && ParseBootSector(boot, p.Size, g);
}

// "1, 5 and 6"
std::string Numbers(const std::vector<int>& numbers) {
  std::string out;
  for (size_t i = 0; i < numbers.size(); ++i) {
    if (i > 0) out += i + 1 == numbers.size() ? " and " : ", ";
    out += std::to_string(numbers[i]);
  }
  return out;
}

}  // namespace

// Goes through the partitions in table order. For 0 the first one that holds FAT is taken; for a
// number only that one can be, and the others are probed just to name them in `why`.
bool FindVolume(BlockDevice& device, const PartitionTable& table, int partition, DiskPartition& found,
                std::string& why) {
  why.clear();
  const std::string number = std::to_string(partition);
  switch (table.Type) {
    case PartitionTable::Kind::Raw:
      if (partition == 0) {
        found = {0, 0, device.Size()};
        return true;
      }
      why = "the image is one FAT volume, without partitions: name it without @" + number;
      return false;
    case PartitionTable::Kind::None:
      if (partition != 0) why = "the image holds neither a partition table nor a FAT volume";
      return false;
    case PartitionTable::Kind::Mbr:
    case PartitionTable::Kind::Gpt:
      break;
  }
  std::vector<int> fat;
  bool present = false;
  for (const DiskPartition& p : table.Partitions) {
    if (partition != 0 && p.Number != partition) {
      // Only for telling which ones there are.
      if (HoldsFat(device, p)) fat.push_back(p.Number);
      continue;
    }
    // Tells a partition that exists without FAT from a number the table does not have.
    present = true;
    if (HoldsFat(device, p)) {
      found = p;
      return true;
    }
  }
  if (partition == 0) {
    why = "a disk whose partitions hold no FAT volume";
  } else {
    why = present                          ? "partition " + number + " holds no FAT volume"
          : partition == table.Extended ? "partition " + number + " is the extended partition, not a volume"
                                        : "the disk has no partition " + number;
    why += fat.empty() ? "; the disk holds no FAT partition" : "; the disk's FAT partitions are " + Numbers(fat);
  }
  for (const std::string& damage : table.Damage) why += "; " + damage;
  return false;
}

PartitionTable ReadPartitionTable(BlockDevice& device) {
  PartitionTable none;
  uint8_t s[MbrSector];
  const uint64_t size = device.Size();
  if (size < sizeof s || device.Read(0, s, sizeof s) != 0) return none;
  FatGeometry g;
  // Tested before the partition table, because a FAT boot sector ends in the same 55 AA mark.
  if (ParseBootSector(s, size, g)) {
    none.Type = PartitionTable::Kind::Raw;
    return none;
  }
  // A partition table: four entries whose status byte is 00 or 80.
  if (s[510] != 0x55 || s[511] != 0xAA) return none;
  bool protective = false;
  for (int i = 0; i < 4; ++i) {
    const uint8_t status = s[0x1BE + 16 * i];
    // One other status byte rejects the whole sector, since boot code or data may also end in the
    // mark.
    if (status != 0x00 && status != 0x80) return none;
    // One entry of this type is enough; the other MBR entries are then ignored.
    protective = protective || s[0x1BE + 16 * i + 4] == 0xEE;
  }
  return protective ? ReadGpt(device) : ReadMbr(device, s);
}

}  // namespace delvo
