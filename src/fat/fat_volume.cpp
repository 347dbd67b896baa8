// FAT volume logic: every number read from the image is range-checked before
// it is used, so a hostile image can end an operation but never steer a read
// or write outside the device or the tables in memory.
#include "fat/fat_volume.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "dos/dos_error.h"
#include "fat/fat_table.h"
#include "fat/little_endian.h"
#include "fat/partition_table.h"

namespace delvo {

namespace {

constexpr uint8_t Deleted = 0xE5;
constexpr uint8_t LongNameAttr = 0x0F;
constexpr uint32_t MaxDirectoryBytes = 65536 * 32;  // a directory holds at most 65536 slots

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

std::unique_ptr<FatVolume> FatVolume::MountAt(std::shared_ptr<BlockDevice> device, uint64_t offset, uint64_t room) {
  if (device == nullptr) return nullptr;
  const uint64_t size = device->Size();
  uint8_t boot[512];
  if (offset > size || size - offset < sizeof boot || device->Read(offset, boot, sizeof boot) != 0) return nullptr;
  FatGeometry g;
  g.Offset = offset;
  // The volume stays inside its partition: another one behind it is never touched.
  if (!ParseBootSector(boot, std::min(room, size - offset), g)) return nullptr;
  return std::unique_ptr<FatVolume>(new FatVolume(std::move(device), g));
}

std::unique_ptr<FatVolume> FatVolume::Mount(std::shared_ptr<BlockDevice> device, int partition) {
  if (device == nullptr || partition < 0) return nullptr;
  const PartitionTable table = ReadPartitionTable(*device);
  DiskPartition p;
  std::string why;
  if (!FindVolume(*device, table, partition, p, why)) return nullptr;
  return MountAt(std::move(device), p.Offset, p.Size);
}

FatVolume::FatVolume(std::shared_ptr<BlockDevice> device, const FatGeometry& g)
    : device_(std::move(device)), g_(g), fat_(std::make_unique<FatTable>(*device_, g_, g.ActiveFat)) {}

FatVolume::~FatVolume() {
  // The run writes its batches out at every end it sees; this is for one
  // that ends some other way (no error can be told from here).
  (void)FinishErasing();
}

void FatVolume::ForgetWhatWasRead() {
  fat_ = std::make_unique<FatTable>(*device_, g_, g_.ActiveFat);
  freeClusters_ = -1;
  onePredecessor_.clear();
  morePredecessors_.clear();
  headsCounted_ = false;
  headOnce_.clear();
  headMore_.clear();
  soundDirectories_.clear();
}

int FatVolume::MakeWritable() {
  if (writable_) return 0;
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
  ForgetWhatWasRead();
  writable_ = true;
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
    if (fat_->Scan(2, g_.MaxCluster(), [&count](uint32_t, uint32_t value) { count += value == 0 ? 1 : 0; }) != 0) {
      return -1;
    }
    freeClusters_ = count;
  }
  return (freeClusters_ + static_cast<int64_t>(batch_.Clusters)) * g_.ClusterBytes();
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
  // Clusters that follow each other on the disk are read at once, up to this much.
  const size_t perRead = std::max<size_t>(1, 65536 / cb);
  std::vector<uint32_t> run;
  std::unordered_set<uint32_t> seen;
  bool first = true;
  uint32_t current = cluster == 0 ? g_.RootCluster : cluster;
  for (;;) {
    // Each cluster is checked before it is read, in chain order.
    bool ends = false, broken = false;
    run.clear();
    for (uint32_t c = current;;) {
      uint32_t next = 0;
      // Outside the volume, a loop, or longer than any directory may be: a
      // longer chain runs into something else.
      if (c < 2 || c > g_.MaxCluster() || !seen.insert(c).second || seen.size() > maxClusters ||
          fat_->Get(c, next) != 0) {
        broken = true;
        break;
      }
      // A cluster that the FAT marks free or bad belongs to no directory:
      // whatever it holds (a deleted directory's old slots) is not listed.
      // A census reads it all the same, as checkers do.
      if (!census && (next == 0 || IsBadCluster(next))) {
        broken = true;
        break;
      }
      run.push_back(c);
      if (IsEndOfChain(next)) {
        ends = true;
        break;
      }
      if (next != c + 1 || run.size() == perRead) {
        current = next;
        break;
      }
      c = next;
    }
    if (run.empty()) return false;
    buf.resize(run.size() * size_t{cb});
    bool whole = ReadAt(ClusterOffset(run[0]), buf.data(), buf.size()) == 0;
    for (size_t k = 0; k < run.size(); ++k) {
      uint8_t* data = &buf[k * cb];
      const uint64_t at = ClusterOffset(run[k]);
      // A failed read of several clusters: each one again, so that what
      // comes before the bad one is still listed.
      if (!whole && ReadAt(at, data, cb) != 0) return false;
      if (cluster != 0 && !census && first && (std::memcmp(data, ".          ", 11) != 0 || (data[11] & 0x10) == 0)) {
        return false;
      }
      first = false;
      for (uint32_t i = 0; i < cb; i += 32) {
        if (!parser.Feed(&data[i], at + i)) return true;
      }
    }
    if (broken) return false;
    if (ends) return true;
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

}  // namespace delvo
