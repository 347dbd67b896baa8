// FAT volume logic: every number read from the image is range-checked before
// it is used, so a hostile image can end an operation but never steer a read
// or write outside the device or the tables in memory.
#include "fat/fat_volume.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <unordered_set>

#include "dos/dos_error.h"

namespace delvo {

namespace {

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Le32(const uint8_t* p) { return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24; }
void PutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

constexpr uint8_t Deleted = 0xE5;
constexpr uint8_t LongNameAttr = 0x0F;
constexpr uint32_t MaxDirectoryBytes = 65536 * 32;  // a directory holds at most 65536 slots
constexpr uint32_t FsInfoLead = 0x41615252;
constexpr uint32_t FsInfoStruct = 0x61417272;
constexpr uint32_t UnknownCount = 0xFFFFFFFF;

// Bytes of the FAT that entries 0 .. max occupy.
uint64_t FatBytesFor(FatType type, uint32_t max) {
  switch (type) {
    case FatType::Fat12:
      return uint64_t{max} + max / 2 + 2;
    case FatType::Fat16:
      return 2 * (uint64_t{max} + 1);
    case FatType::Fat32:
      return 4 * (uint64_t{max} + 1);
  }
  return 0;
}

// Pairs long-name parts with the short entry they precede, slot by slot.
class DirectoryParser {
 public:
  DirectoryParser(std::vector<FatEntry>& out, uint32_t directory, bool pastEnd)
      : out_(out), directory_(directory), pastEnd_(pastEnd) {}

  // Takes one slot; false at the end-of-directory mark, unless the slots
  // after it are read too (as some checkers read them).
  bool Feed(const uint8_t* slot, uint64_t offset) {
    const uint8_t first = slot[0];
    if (first == 0x00 && pastEnd_) {
      Reset();
      return true;
    }
    if (first == 0x00) return false;
    if (first == Deleted) {
      Reset();
      return true;
    }
    if ((slot[11] & 0x3F) == LongNameAttr) {
      const uint8_t ordinal = first & 0x1F;
      if ((first & 0x40) != 0 && (first & 0xA0) == 0 && ordinal >= 1 && ordinal <= 20) {
        parts_.assign(1, offset);
        expect_ = ordinal - 1;
        checksum_ = slot[13];
        open_ = true;
      } else if (open_ && first == expect_ && expect_ >= 1 && slot[13] == checksum_) {
        parts_.push_back(offset);
        --expect_;
      } else {
        Reset();
      }
      return true;
    }
    FatEntry e;
    std::memcpy(e.Raw.data(), slot, 32);
    e.Offset = offset;
    e.Directory = directory_;
    if (open_ && expect_ == 0 && ShortNameChecksum(slot) == checksum_) e.LongParts = std::move(parts_);
    Reset();
    out_.push_back(std::move(e));
    return true;
  }

 private:
  void Reset() {
    open_ = false;
    parts_.clear();
  }

  std::vector<FatEntry>& out_;
  uint32_t directory_;
  bool pastEnd_;
  std::vector<uint64_t> parts_;
  int expect_ = 0;
  uint8_t checksum_ = 0;
  bool open_ = false;
};

}  // namespace

uint32_t FatEntry::Size() const { return Le32(&Raw[28]); }
uint32_t FatEntry::Time() const { return uint32_t{Le16(&Raw[24])} << 16 | Le16(&Raw[22]); }
uint32_t FatEntry::FirstCluster(FatType type) const {
  const uint32_t high = type == FatType::Fat32 ? Le16(&Raw[20]) : 0;
  return high << 16 | Le16(&Raw[26]);
}

uint8_t ShortNameChecksum(const uint8_t* name11) {
  uint8_t sum = 0;
  for (int i = 0; i < 11; ++i) sum = static_cast<uint8_t>(((sum & 1) << 7) + (sum >> 1) + name11[i]);
  return sum;
}

bool ParseBootSector(const uint8_t* s, uint64_t available, FatGeometry& g) {
  if (s[0] != 0xEB && s[0] != 0xE9) return false;
  const uint32_t bps = Le16(s + 11);
  if (bps != 512 && bps != 1024 && bps != 2048 && bps != 4096) return false;
  const uint32_t spc = s[13];
  if (spc == 0 || (spc & (spc - 1)) != 0) return false;
  const uint32_t reserved = Le16(s + 14);
  const uint32_t fats = s[16];
  const uint32_t rootEntries = Le16(s + 17);
  const uint8_t media = s[21];
  if (reserved == 0 || fats == 0 || (media != 0xF0 && media < 0xF8)) return false;
  const uint32_t fat16Size = Le16(s + 22);
  const uint32_t total = Le16(s + 19) != 0 ? Le16(s + 19) : Le32(s + 32);
  const uint32_t fatSize = fat16Size != 0 ? fat16Size : Le32(s + 36);
  if (total == 0 || fatSize == 0) return false;
  const uint64_t rootSectors = (uint64_t{rootEntries} * 32 + bps - 1) / bps;
  const uint64_t firstData = reserved + uint64_t{fats} * fatSize + rootSectors;
  if (firstData >= total) return false;
  const uint64_t clusters = (total - firstData) / spc;
  if (clusters == 0 || clusters > 0x0FFFFFF4) return false;

  FatGeometry out;
  out.Type = clusters < 4085 ? FatType::Fat12 : clusters < 65525 ? FatType::Fat16 : FatType::Fat32;
  out.BytesPerSector = bps;
  out.SectorsPerCluster = spc;
  out.ReservedSectors = reserved;
  out.FatCount = fats;
  out.FatSectors = fatSize;
  out.RootEntries = rootEntries;
  out.RootSector = static_cast<uint32_t>(reserved + uint64_t{fats} * fatSize);
  out.RootSectors = static_cast<uint32_t>(rootSectors);
  out.FirstDataSector = static_cast<uint32_t>(firstData);
  out.TotalSectors = total;
  out.ClusterCount = static_cast<uint32_t>(clusters);
  if (out.Type == FatType::Fat32) {
    // The cluster count decides the type; a BPB of the other kind is corrupt.
    if (fat16Size != 0 || rootEntries != 0) return false;
    out.RootCluster = Le32(s + 44);
    if (out.RootCluster < 2 || out.RootCluster > out.MaxCluster()) return false;
    const uint16_t extFlags = Le16(s + 40);
    out.Mirrored = (extFlags & 0x80) == 0;
    out.ActiveFat = out.Mirrored ? 0 : (extFlags & 0x0F);
    if (out.ActiveFat >= fats) return false;
    const uint32_t fsInfo = Le16(s + 48);
    out.FsInfoSector = fsInfo >= 1 && fsInfo < reserved ? fsInfo : 0;
  } else if (rootEntries == 0 || fat16Size == 0) {
    return false;
  }
  if (uint64_t{fatSize} * bps < FatBytesFor(out.Type, out.MaxCluster())) return false;
  // The tables must be on the device.
  if (firstData * bps > available) return false;
  // Clusters past the device's end hold no data: the volume is cut to those
  // that fit, so that a boot sector claiming more costs nothing and a chain
  // into them leaves the volume. The type still follows the claimed count.
  const uint64_t fit = (available - firstData * bps) / (uint64_t{spc} * bps);
  if (fit < out.ClusterCount) out.ClusterCount = static_cast<uint32_t>(fit);
  if (out.Type == FatType::Fat32 && out.RootCluster > out.MaxCluster()) return false;
  out.Offset = g.Offset;
  out.End = g.Offset + std::min<uint64_t>(available, uint64_t{total} * bps);
  g = out;
  return true;
}

std::unique_ptr<FatVolume> FatVolume::Mount(std::unique_ptr<BlockDevice> device, int partition) {
  if (device == nullptr || partition < 0 || partition > 4) return nullptr;
  const uint64_t size = device->Size();
  FatGeometry g;
  auto probe = [&](uint64_t offset, uint64_t room) {
    uint8_t boot[512];
    if (offset > size || size - offset < sizeof boot) return false;
    if (device->Read(offset, boot, sizeof boot) != 0) return false;
    g.Offset = offset;
    return ParseBootSector(boot, std::min(room, size - offset), g);
  };
  auto mount = [&] { return std::unique_ptr<FatVolume>(new FatVolume(std::move(device), g)); };

  uint8_t sector[512];
  if (size < sizeof sector || device->Read(0, sector, sizeof sector) != 0) return nullptr;
  if (partition == 0 && probe(0, size)) return mount();

  // A partition table: four entries whose status byte is 00 or 80.
  if (sector[510] != 0x55 || sector[511] != 0xAA) return nullptr;
  for (int i = 0; i < 4; ++i) {
    const uint8_t status = sector[0x1BE + 16 * i];
    if (status != 0x00 && status != 0x80) return nullptr;
  }
  static const uint8_t fatTypes[] = {0x01, 0x04, 0x06, 0x0B, 0x0C, 0x0E, 0x11, 0x14,
                                     0x16, 0x1B, 0x1C, 0x1E, 0xEF};
  for (int i = 0; i < 4; ++i) {
    const uint8_t* entry = sector + 0x1BE + 16 * i;
    const uint8_t type = entry[4];
    const uint64_t lba = Le32(entry + 8);
    // The volume stays inside its partition: another one behind it is never touched.
    const uint64_t room = Le32(entry + 12) != 0 ? uint64_t{Le32(entry + 12)} * 512 : size;
    if (type == 0 || lba == 0) continue;
    if (partition != 0) {
      // A named partition is taken whatever its type says, if it holds FAT.
      if (i + 1 != partition) continue;
      return probe(lba * 512, room) ? mount() : nullptr;
    }
    if (std::find(std::begin(fatTypes), std::end(fatTypes), type) == std::end(fatTypes)) continue;
    if (probe(lba * 512, room)) return mount();
  }
  return nullptr;
}

// A bounded window on one FAT copy: a few sectors in memory, the least
// recently used dropped (written back first when changed), so that the
// FAT costs memory in proportion to what is read, not to its size.
class FatVolume::FatSectors {
 public:
  FatSectors(FatVolume& volume, uint32_t copy)
      : v_(volume), base_(volume.g_.ReservedSectors + uint64_t{copy} * volume.g_.FatSectors) {}

  int Get(uint32_t n, uint32_t& value) {
    uint8_t b[4] = {};
    const size_t width = Width();
    const uint64_t at = Position(n);
    for (size_t i = 0; i < width; ++i) {
      uint8_t* p = nullptr;
      const int err = Byte(at + i, p, false);
      if (err != 0) return err;
      b[i] = *p;
    }
    switch (v_.g_.Type) {
      case FatType::Fat12: {
        const uint32_t pair = Le16(b);
        value = (n & 1) != 0 ? pair >> 4 : pair & 0x0FFF;
        break;
      }
      case FatType::Fat16:
        value = Le16(b);
        break;
      case FatType::Fat32:
        value = Le32(b) & 0x0FFFFFFF;
        break;
    }
    return 0;
  }

  // Changes only entry n's bits: a FAT12 neighbour's nibble and the FAT32
  // reserved top bits stay as this copy holds them.
  int Set(uint32_t n, uint32_t value) {
    const uint64_t at = Position(n);
    uint8_t* p = nullptr;
    int err = 0;
    switch (v_.g_.Type) {
      case FatType::Fat12:
        if ((err = Byte(at, p, true)) != 0) return err;
        *p = (n & 1) != 0 ? static_cast<uint8_t>((*p & 0x0F) | ((value << 4) & 0xF0)) : static_cast<uint8_t>(value);
        if ((err = Byte(at + 1, p, true)) != 0) return err;
        *p = (n & 1) != 0 ? static_cast<uint8_t>(value >> 4) : static_cast<uint8_t>((*p & 0xF0) | ((value >> 8) & 0x0F));
        return 0;
      case FatType::Fat16:
        for (int i = 0; i < 2; ++i) {
          if ((err = Byte(at + static_cast<uint64_t>(i), p, true)) != 0) return err;
          *p = static_cast<uint8_t>(value >> (8 * i));
        }
        return 0;
      case FatType::Fat32:
        for (int i = 0; i < 4; ++i) {
          if ((err = Byte(at + static_cast<uint64_t>(i), p, true)) != 0) return err;
          *p = i < 3 ? static_cast<uint8_t>(value >> (8 * i))
                     : static_cast<uint8_t>((*p & 0xF0) | ((value >> 24) & 0x0F));
        }
        return 0;
    }
    return 0;
  }

  // Writes every changed sector back.
  int Flush() {
    for (Slot& s : slots_) {
      const int err = WriteBack(s);
      if (err != 0) return err;
    }
    return 0;
  }

 private:
  static constexpr size_t SlotCount = 8;
  static constexpr uint64_t NoSector = ~uint64_t{0};
  struct Slot {
    uint64_t Sector = NoSector;
    std::vector<uint8_t> Data;
    bool Dirty = false;
    uint64_t Used = 0;
  };

  size_t Width() const { return v_.g_.Type == FatType::Fat32 ? 4 : 2; }
  uint64_t Position(uint32_t n) const {
    switch (v_.g_.Type) {
      case FatType::Fat12:
        return uint64_t{n} + n / 2;
      case FatType::Fat16:
        return 2 * uint64_t{n};
      case FatType::Fat32:
        return 4 * uint64_t{n};
    }
    return 0;
  }

  int WriteBack(Slot& s) {
    if (!s.Dirty) return 0;
    const int err = v_.WriteAt(v_.SectorOffset(base_ + s.Sector), s.Data.data(), s.Data.size());
    if (err != 0) return err;
    s.Dirty = false;
    return 0;
  }

  // The byte at offset `at` of the copy, its sector read in if need be.
  int Byte(uint64_t at, uint8_t*& p, bool change) {
    const uint32_t bps = v_.g_.BytesPerSector;
    const uint64_t sector = at / bps;
    if (sector >= v_.g_.FatSectors) return DiskReadError;
    Slot* hit = last_ != nullptr && last_->Sector == sector ? last_ : nullptr;
    if (hit == nullptr) {
      Slot* oldest = &slots_[0];
      for (Slot& s : slots_) {
        if (s.Sector == sector) {
          hit = &s;
          break;
        }
        if (s.Used < oldest->Used) oldest = &s;
      }
      if (hit == nullptr) {
        int err = WriteBack(*oldest);
        if (err != 0) return err;
        oldest->Sector = NoSector;
        oldest->Data.resize(bps);
        err = v_.ReadAt(v_.SectorOffset(base_ + sector), oldest->Data.data(), bps);
        if (err != 0) return err;
        oldest->Sector = sector;
        hit = oldest;
      }
      hit->Used = ++clock_;
      last_ = hit;
    }
    if (change) hit->Dirty = true;
    p = &hit->Data[at % bps];
    return 0;
  }

  FatVolume& v_;
  uint64_t base_;
  std::array<Slot, SlotCount> slots_;
  Slot* last_ = nullptr;
  uint64_t clock_ = 0;
};

FatVolume::FatVolume(std::unique_ptr<BlockDevice> device, const FatGeometry& g)
    : device_(std::move(device)), g_(g), fat_(std::make_unique<FatSectors>(*this, g.ActiveFat)) {}

FatVolume::~FatVolume() = default;

int FatVolume::MakeWritable() {
  const int err = device_->MakeWritable();
  if (err != 0) return err;
  uint8_t boot[512];
  FatGeometry g;
  g.Offset = g_.Offset;
  if (device_->Size() < g_.Offset + sizeof boot) return DiskReadError;
  const uint64_t room = std::min(g_.End, device_->Size()) - g_.Offset;
  if (device_->Read(g_.Offset, boot, sizeof boot) != 0 || !ParseBootSector(boot, room, g)) return DiskReadError;
  if (g.Type == FatType::Fat32) {
    // A backup boot sector that places the FATs, the data or the root
    // elsewhere leaves the layout in doubt: such a volume is not written.
    const uint32_t backup = Le16(boot + 50);
    uint8_t copy[512];
    if (backup >= 1 && backup < g.ReservedSectors && backup != g.FsInfoSector &&
        device_->Read(g_.Offset + uint64_t{backup} * g.BytesPerSector, copy, sizeof copy) == 0 && copy[510] == 0x55 &&
        copy[511] == 0xAA &&
        (std::memcmp(boot + 11, copy + 11, 13) != 0 || std::memcmp(boot + 32, copy + 32, 8) != 0 ||
         std::memcmp(boot + 44, copy + 44, 4) != 0)) {
      return DiskReadError;
    }
  }
  g_ = g;
  fat_ = std::make_unique<FatSectors>(*this, g_.ActiveFat);
  freeClusters_ = -1;
  onePredecessor_.clear();
  morePredecessors_.clear();
  headsCounted_ = false;
  heads_.clear();
  soundDirectories_.clear();
  return 0;
}

int FatVolume::ReadAt(uint64_t offset, uint8_t* buf, size_t n) {
  if (offset < g_.Offset || offset > g_.End || n > g_.End - offset) return DiskReadError;
  return device_->Read(offset, buf, n);
}

int FatVolume::WriteAt(uint64_t offset, const uint8_t* buf, size_t n) {
  if (offset < g_.Offset || offset > g_.End || n > g_.End - offset) return DiskWriteError;
  return device_->Write(offset, buf, n);
}

bool FatVolume::IsEndOfChain(uint32_t value) const {
  switch (g_.Type) {
    case FatType::Fat12:
      return value >= 0xFF8;
    case FatType::Fat16:
      return value >= 0xFFF8;
    case FatType::Fat32:
      return value >= 0x0FFFFFF8;
  }
  return false;
}

bool FatVolume::IsBadCluster(uint32_t value) const {
  switch (g_.Type) {
    case FatType::Fat12:
      return value == 0xFF7;
    case FatType::Fat16:
      return value == 0xFFF7;
    case FatType::Fat32:
      return value == 0x0FFFFFF7;
  }
  return false;
}

int64_t FatVolume::FreeBytes() {
  if (freeClusters_ < 0) {
    int64_t count = 0;
    for (uint32_t n = 2; n <= g_.MaxCluster(); ++n) {
      uint32_t value = 0;
      if (fat_->Get(n, value) != 0) return -1;
      count += value == 0 ? 1 : 0;
    }
    freeClusters_ = count;
  }
  return freeClusters_ * g_.ClusterBytes();
}

namespace {

bool Bit(const std::vector<uint64_t>& bits, uint32_t n) { return ((bits[n / 64] >> (n % 64)) & 1) != 0; }
void SetBit(std::vector<uint64_t>& bits, uint32_t n, bool on) {
  if (on) bits[n / 64] |= uint64_t{1} << (n % 64);
  else bits[n / 64] &= ~(uint64_t{1} << (n % 64));
}

}  // namespace

int FatVolume::CountReferences() {
  if (!onePredecessor_.empty()) return 0;
  const size_t words = (size_t{g_.MaxCluster()} + 64) / 64;
  std::vector<uint64_t> one(words, 0), more(words, 0);
  int64_t count = 0;
  for (uint32_t n = 2; n <= g_.MaxCluster(); ++n) {
    uint32_t next = 0;
    const int err = fat_->Get(n, next);
    if (err != 0) return err;
    if (next == 0) ++count;
    else if (next >= 2 && next <= g_.MaxCluster()) SetBit(Bit(one, next) ? more : one, next, true);
  }
  onePredecessor_ = std::move(one);
  morePredecessors_ = std::move(more);
  freeClusters_ = count;
  return 0;
}

bool FatVolume::ReadDirectory(uint32_t cluster, std::vector<FatEntry>& out, bool census) {
  DirectoryParser parser(out, cluster, census);
  const uint32_t bps = g_.BytesPerSector;
  std::vector<uint8_t> buf;
  if (cluster == 0 && g_.Type != FatType::Fat32) {
    // The fixed root: it may be full, with no end mark.
    buf.resize(bps);
    uint32_t slot = 0;
    for (uint32_t s = 0; s < g_.RootSectors && slot < g_.RootEntries; ++s) {
      const uint64_t at = SectorOffset(uint64_t{g_.RootSector} + s);
      if (ReadAt(at, buf.data(), bps) != 0) return false;
      for (uint32_t i = 0; i < bps && slot < g_.RootEntries; i += 32, ++slot) {
        if (!parser.Feed(&buf[i], at + i)) return true;
      }
    }
    return true;
  }

  const uint32_t cb = g_.ClusterBytes();
  const uint32_t maxClusters = std::max<uint32_t>(1, MaxDirectoryBytes / cb);
  buf.resize(cb);
  std::unordered_set<uint32_t> seen;
  uint32_t current = cluster == 0 ? g_.RootCluster : cluster;
  for (;;) {
    if (current < 2 || current > g_.MaxCluster()) return false;
    if (!seen.insert(current).second) return false;  // a loop
    // No directory holds more slots: a longer chain runs into something else.
    if (seen.size() > maxClusters) return false;
    uint32_t next = 0;
    if (fat_->Get(current, next) != 0) return false;
    // A cluster that the FAT marks free or bad belongs to no directory:
    // whatever it holds (a deleted directory's old slots) is not listed.
    // A census reads it all the same, as checkers do.
    if (!census && (next == 0 || IsBadCluster(next))) return false;
    const uint64_t at = ClusterOffset(current);
    if (ReadAt(at, buf.data(), cb) != 0) return false;
    if (cluster != 0 && !census && seen.size() == 1 && (std::memcmp(buf.data(), ".          ", 11) != 0 || (buf[11] & 0x10) == 0)) {
      return false;
    }
    for (uint32_t i = 0; i < cb; i += 32) {
      if (!parser.Feed(&buf[i], at + i)) return true;
    }
    if (IsEndOfChain(next)) return true;
    current = next;
  }
}

int FatVolume::ReadHead(const FatEntry& e, uint8_t* buf, size_t want, size_t& got) {
  got = 0;
  want = std::min<size_t>(want, e.Size());
  if (want == 0) return 0;
  const uint32_t cb = g_.ClusterBytes();
  uint32_t current = e.FirstCluster(g_.Type);
  for (;;) {
    if (current < 2 || current > g_.MaxCluster()) return DiskReadError;
    const size_t take = std::min<size_t>(cb, want - got);
    int rc = ReadAt(ClusterOffset(current), buf + got, take);
    if (rc != 0) return rc;
    got += take;
    if (got == want) return 0;
    if ((rc = fat_->Get(current, current)) != 0) return rc;
  }
}

int FatVolume::CountHeads() {
  if (headsCounted_) return 0;
  // Every directory from the root, each entered once: the first cluster of
  // every live entry in it ("." and ".." name their own and the parent's).
  std::vector<uint32_t> heads;
  std::unordered_set<uint32_t> entered = {0};
  std::vector<uint32_t> pending = {0};
  while (!pending.empty()) {
    const uint32_t dir = pending.back();
    pending.pop_back();
    std::vector<FatEntry> entries;
    // What a damaged directory holds up to its break, past its end mark
    // and without its "." entry: fsck.fat reads those slots as entries too.
    (void)ReadDirectory(dir, entries, true);
    for (const FatEntry& e : entries) {
      // A label has no cluster, but checkers follow one that a damaged label names.
      if (e.Raw[0] == '.') continue;
      const uint32_t first = e.FirstCluster(g_.Type);
      if (first < 2 || first > g_.MaxCluster()) continue;
      heads.push_back(first);
      if (e.IsDirectory() && first != g_.RootCluster && entered.insert(first).second) pending.push_back(first);
    }
  }
  std::sort(heads.begin(), heads.end());
  heads_ = std::move(heads);
  headsCounted_ = true;
  return 0;
}

int FatVolume::CheckDirectory(uint32_t directory) {
  if (directory == 0 && g_.Type != FatType::Fat32) return 0;  // the fixed root
  if (soundDirectories_.count(directory) != 0) return 0;
  uint32_t length = 0;
  const int err = directory == 0 ? CheckChain(g_.RootCluster, length, true) : CheckChain(directory, length);
  if (err != 0) return err;
  soundDirectories_.insert(directory);
  return 0;
}

int FatVolume::CheckChain(uint32_t first, uint32_t& length, bool root) {
  length = 0;
  int err = CountReferences();
  if (err == 0) err = CountHeads();
  if (err != 0) return err;
  auto heads = [&](uint32_t n) {
    const auto [from, to] = std::equal_range(heads_.begin(), heads_.end(), n);
    return to - from;
  };
  uint32_t current = first;
  for (;;) {
    // Broken, or leaving the volume.
    if (current < 2 || current > g_.MaxCluster()) return DiskReadError;
    if (g_.Type == FatType::Fat32 && current == g_.RootCluster && !(root && length == 0)) return DiskReadError;
    // The head has no predecessor and is this entry's alone; every later
    // cluster has exactly one predecessor and is no entry's head. Anything
    // else is a cluster that another file or directory uses too, or a loop.
    // The FAT32 root is named by the boot sector alone.
    if (length == 0 ? Bit(onePredecessor_, current) || heads(current) > (root ? 0 : 1)
                    : Bit(morePredecessors_, current) || heads(current) > 0) {
      return DiskReadError;
    }
    if (++length > g_.ClusterCount) return DiskReadError;
    uint32_t next = 0;
    if ((err = fat_->Get(current, next)) != 0) return err;
    if (IsEndOfChain(next)) return 0;
    current = next;
  }
}

int FatVolume::EntryUnchanged(const FatEntry& e) {
  const uint32_t bps = g_.BytesPerSector;
  const uint64_t start = e.Offset - (e.Offset - g_.Offset) % bps;
  std::vector<uint8_t> sector(bps);
  const int err = ReadAt(start, sector.data(), bps);
  if (err != 0) return err;
  return std::memcmp(&sector[e.Offset - start], e.Raw.data(), 32) == 0 ? 0 : FileNotFound;
}

int FatVolume::MarkDeleted(const FatEntry& e) {
  const uint32_t bps = g_.BytesPerSector;
  const uint8_t checksum = ShortNameChecksum(e.Raw.data());
  auto sectorOf = [&](uint64_t offset) { return offset - (offset - g_.Offset) % bps; };
  // The short entry's sector goes first: one write makes the file gone, and
  // if it fails nothing has changed. Parts left by an interruption after it
  // are orphans, which every checker drops.
  std::map<uint64_t, std::vector<uint64_t>> others;
  std::vector<uint64_t> withShort;
  const uint64_t shortSector = sectorOf(e.Offset);
  for (uint64_t part : e.LongParts) {
    if (sectorOf(part) == shortSector) withShort.push_back(part);
    else others[sectorOf(part)].push_back(part);
  }
  std::vector<uint8_t> sector(bps);
  auto markParts = [&](uint64_t start, const std::vector<uint64_t>& parts) {
    for (uint64_t part : parts) {
      uint8_t* slot = &sector[part - start];
      // Only a part still of this run is touched.
      if ((slot[11] & 0x3F) == LongNameAttr && slot[0] != Deleted && slot[13] == checksum) slot[0] = Deleted;
    }
  };

  int err = ReadAt(shortSector, sector.data(), bps);
  if (err != 0) return err;
  uint8_t* slot = &sector[e.Offset - shortSector];
  if (std::memcmp(slot, e.Raw.data(), 32) != 0) return FileNotFound;
  slot[0] = Deleted;
  markParts(shortSector, withShort);
  err = WriteAt(shortSector, sector.data(), bps);
  if (err != 0) return err;
  for (const auto& [start, parts] : others) {
    err = ReadAt(start, sector.data(), bps);
    if (err != 0) return err;
    markParts(start, parts);
    err = WriteAt(start, sector.data(), bps);
    if (err != 0) return err;
  }
  return 0;
}

int FatVolume::FreeChain(uint32_t first, uint32_t length, uint32_t copy) {
  // The active copy is read and written through the same window; another
  // copy gets its own, so that it changes from its own contents only.
  std::unique_ptr<FatSectors> own;
  FatSectors* target = fat_.get();
  if (copy != g_.ActiveFat) {
    own = std::make_unique<FatSectors>(*this, copy);
    target = own.get();
  }
  uint32_t current = first;
  for (uint32_t i = 0; i < length; ++i) {
    uint32_t next = 0;
    int err = fat_->Get(current, next);
    if (err == 0) err = target->Set(current, 0);
    if (err != 0) return err;
    // A freed cluster is no one's successor any more.
    if (target == fat_.get() && i > 0) SetBit(onePredecessor_, current, false);
    current = next;
  }
  return target->Flush();
}

int FatVolume::ReadFsInfo(bool& known, uint32_t& count) {
  known = false;
  count = UnknownCount;
  if (g_.Type != FatType::Fat32 || g_.FsInfoSector == 0) return 0;
  std::vector<uint8_t> sector(g_.BytesPerSector);
  const int err = ReadAt(SectorOffset(g_.FsInfoSector), sector.data(), sector.size());
  if (err != 0) return err;
  if (Le32(&sector[0]) != FsInfoLead || Le32(&sector[484]) != FsInfoStruct) return 0;
  known = true;
  count = Le32(&sector[488]);
  return 0;
}

int FatVolume::WriteFsInfo(uint32_t count) {
  std::vector<uint8_t> sector(g_.BytesPerSector);
  const uint64_t at = SectorOffset(g_.FsInfoSector);
  int err = ReadAt(at, sector.data(), sector.size());
  if (err != 0) return err;
  PutLe32(&sector[488], count);
  return WriteAt(at, sector.data(), sector.size());
}

int FatVolume::Erase(const FatEntry& e, bool readOnlyToo) {
  // "." and ".." belong to their directory whatever their attributes say.
  if ((e.Attr() & 0x18) != 0 || (e.Attr() & 0x3F) == LongNameAttr || e.Raw[0] == '.') return AccessDenied;
  if ((e.Attr() & 0x01) != 0 && !readOnlyToo) return AccessDenied;
  const uint32_t first = e.FirstCluster(g_.Type);
  uint32_t length = 0;
  // The entry's own directory first: a directory whose chain runs into
  // another file holds that file's bytes, not entries. An empty file owns
  // no cluster.
  int err = CheckDirectory(e.Directory);
  if (err == 0 && first != 0) err = CheckChain(first, length);
  bool hasFsInfo = false;
  uint32_t count = UnknownCount;
  if (err == 0 && length > 0) err = ReadFsInfo(hasFsInfo, count);
  if (err == 0) err = EntryUnchanged(e);
  if (err != 0) return err;

  // The free count goes unknown before the entry: clusters that an
  // interruption leaves lost are free to a checker, which then finds no
  // count to disagree with.
  if (hasFsInfo && count != UnknownCount) {
    err = WriteFsInfo(UnknownCount);
    if (err == 0) err = device_->Flush();
  }
  if (err == 0) err = MarkDeleted(e);
  // The entry is gone before the FAT changes: an interruption from here on
  // leaves lost clusters, never clusters that two files share.
  if (err == 0) err = device_->Flush();
  if (err != 0 || length == 0) return err;
  for (uint32_t copy = 0; copy < g_.FatCount && err == 0; ++copy) {
    if (copy != g_.ActiveFat && g_.Mirrored) err = FreeChain(first, length, copy);
  }
  // The active copy last: the others read their links from it.
  if (err == 0) err = FreeChain(first, length, g_.ActiveFat);
  if (err == 0) err = device_->Flush();
  if (err != 0) {
    // What is in memory may no longer be what is stored: read it all again.
    fat_ = std::make_unique<FatSectors>(*this, g_.ActiveFat);
    freeClusters_ = -1;
    onePredecessor_.clear();
    morePredecessors_.clear();
    headsCounted_ = false;
    soundDirectories_.clear();
    return err;
  }
  // A count that agreed with the FAT is made exact again; one that did not
  // (stale, or counting lost clusters as free) stays unknown, for whoever
  // checks the volume next to count.
  const bool wasExact = count == freeClusters_;
  freeClusters_ += length;
  if (wasExact) err = WriteFsInfo(static_cast<uint32_t>(freeClusters_));
  if (err == 0) err = device_->Flush();
  return err;
}

}  // namespace delvo
