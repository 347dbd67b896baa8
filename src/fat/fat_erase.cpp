// The census of a volume (who uses which cluster) and the erase that it
// guards: checks first, then the entry, then, a batch at a time, the chains.
#include <algorithm>
#include <cstring>

#include "dos/dos_error.h"
#include "fat/fat_table.h"
#include "fat/fat_volume.h"
#include "fat/little_endian.h"

namespace delvo {

namespace {

constexpr uint8_t Deleted = 0xE5;
constexpr uint8_t LongNameAttr = 0x0F;
constexpr uint32_t FsInfoLead = 0x41615252;
constexpr uint32_t FsInfoStruct = 0x61417272;
constexpr uint32_t UnknownCount = 0xFFFFFFFF;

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
  const uint32_t max = g_.MaxCluster();
  const int err = fat_->Scan(2, max, [&](uint32_t, uint32_t next) {
    if (next == 0) {
      ++count;
    } else if (next >= 2 && next <= max) {
      // A second predecessor is the first one's bit seen again.
      const uint64_t bit = uint64_t{1} << (next % 64);
      more[next / 64] |= one[next / 64] & bit;
      one[next / 64] |= bit;
    }
  });
  if (err != 0) return err;
  onePredecessor_ = std::move(one);
  morePredecessors_ = std::move(more);
  freeClusters_ = count;
  return 0;
}

int FatVolume::CountHeads() {
  if (headsCounted_) return 0;
  // Every directory from the root, each entered once: the first cluster of
  // every live entry in it ("." and ".." name their own and the parent's).
  const size_t words = (size_t{g_.MaxCluster()} + 64) / 64;
  std::vector<uint64_t> once(words, 0), more(words, 0);
  std::unordered_set<uint32_t> entered = {0};
  std::vector<uint32_t> pending = {0};
  std::vector<FatEntry> entries;
  while (!pending.empty()) {
    const uint32_t dir = pending.back();
    pending.pop_back();
    entries.clear();
    // What a damaged directory holds up to its break, past its end mark
    // and without its "." entry: fsck.fat reads those slots as entries too.
    (void)ReadDirectory(dir, entries, true);
    for (const FatEntry& e : entries) {
      // A label has no cluster, but checkers follow one that a damaged label names.
      if (e.Raw[0] == '.') continue;
      const uint32_t first = e.FirstCluster(g_.Type);
      if (first < 2 || first > g_.MaxCluster()) continue;
      SetBit(Bit(once, first) ? more : once, first, true);
      if (e.IsDirectory() && first != g_.RootCluster && entered.insert(first).second) pending.push_back(first);
    }
  }
  headOnce_ = std::move(once);
  headMore_ = std::move(more);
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

int FatVolume::CheckChain(uint32_t first, uint32_t& length, bool root, std::vector<ClusterRun>* runs) {
  length = 0;
  int err = CountReferences();
  if (err == 0) err = CountHeads();
  if (err != 0) return err;
  // How many live entries name a cluster as their first: none, one, or more.
  auto heads = [&](uint32_t n) { return Bit(headMore_, n) ? 2 : Bit(headOnce_, n) ? 1 : 0; };
  if (runs != nullptr) runs->clear();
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
    // A cluster of a file erased in this batch: the census was made before
    // that erase, and whatever names the cluster now shares it with that file.
    if (!waiting_.empty() && Bit(waiting_, current)) return DiskReadError;
    if (++length > g_.ClusterCount) return DiskReadError;
    if (runs != nullptr) {
      if (!runs->empty() && runs->back().First + runs->back().Count == current) ++runs->back().Count;
      else runs->push_back({current, 1});
    }
    uint32_t next = 0;
    if ((err = fat_->Get(current, next)) != 0) return err;
    if (IsEndOfChain(next)) return 0;
    current = next;
  }
}

uint8_t* FatVolume::SectorBuffer() {
  if (sector_.size() != g_.BytesPerSector) sector_.assign(g_.BytesPerSector, 0);
  return sector_.data();
}

int FatVolume::EntryUnchanged(const FatEntry& e) {
  const uint32_t bps = g_.BytesPerSector;
  const uint64_t start = e.Offset - (e.Offset - g_.Offset) % bps;
  uint8_t* sector = SectorBuffer();
  const int err = ReadAt(start, sector, bps);
  if (err != 0) return err;
  return std::memcmp(&sector[e.Offset - start], e.Raw.data(), 32) == 0 ? 0 : FileNotFound;
}

bool FatVolume::MarkIn(uint8_t* sector, uint64_t start, const FatEntry& e, bool shortToo) {
  const uint32_t bps = g_.BytesPerSector;
  if (shortToo) {
    uint8_t* slot = &sector[e.Offset - start];
    if (std::memcmp(slot, e.Raw.data(), 32) != 0) return false;
    slot[0] = Deleted;
  }
  const uint8_t checksum = ShortNameChecksum(e.Raw.data());
  for (uint64_t part : e.LongParts) {
    if (part < start || part - start >= bps) continue;
    uint8_t* slot = &sector[part - start];
    // Only a part still of this run is touched.
    if ((slot[11] & 0x3F) == LongNameAttr && slot[0] != Deleted && slot[13] == checksum) slot[0] = Deleted;
  }
  return true;
}

int FatVolume::MarkDeleted(const FatEntry& e) {
  const uint32_t bps = g_.BytesPerSector;
  auto sectorOf = [&](uint64_t offset) { return offset - (offset - g_.Offset) % bps; };
  // The short entry's sector goes first: one write makes the file gone, and
  // if it fails nothing has changed. Parts left by an interruption after it
  // are orphans, which every checker drops. The other sectors follow in
  // device order, each read and written once.
  const uint64_t shortSector = sectorOf(e.Offset);
  std::vector<uint64_t>& others = otherSectors_;
  others.clear();
  for (uint64_t part : e.LongParts) {
    if (sectorOf(part) != shortSector) others.push_back(sectorOf(part));
  }
  std::sort(others.begin(), others.end());
  others.erase(std::unique(others.begin(), others.end()), others.end());
  uint8_t* sector = SectorBuffer();
  int err = ReadAt(shortSector, sector, bps);
  if (err != 0) return err;
  if (!MarkIn(sector, shortSector, e, true)) return FileNotFound;
  err = WriteAt(shortSector, sector, bps);
  if (err != 0) return err;
  for (const uint64_t start : others) {
    err = ReadAt(start, sector, bps);
    if (err != 0) return err;
    MarkIn(sector, start, e, false);
    err = WriteAt(start, sector, bps);
    if (err != 0) return err;
  }
  return 0;
}

int FatVolume::WriteHeld(size_t& written) {
  written = 0;
  if (held_.empty()) return 0;
  const uint32_t bps = g_.BytesPerSector;
  // Read again just before the write, so that nothing another program
  // wrote to the sector since is written over: each entry must still be
  // the one read, in the order held (a second erase of one entry finds it
  // marked by the first).
  uint8_t* sector = SectorBuffer();
  int err = ReadAt(heldSector_, sector, bps);
  size_t marked = 0;
  if (err == 0) {
    while (marked < held_.size() && MarkIn(sector, heldSector_, held_[marked].Entry, true)) ++marked;
    if (marked < held_.size()) err = FileNotFound;
  }
  if (marked > 0) {
    // Whether or not it is written whole, the sector is flushed before any
    // chain of the batch is freed.
    batch_.Unflushed = true;
    if (const int w = WriteAt(heldSector_, sector, bps); w != 0) {
      writeFailed_ = true;
      err = w;
      marked = 0;
    }
  }
  if (err != 0) TakeBackHeld(marked);
  held_.clear();
  written = marked;
  return err;
}

void FatVolume::TakeBackHeld(size_t from) {
  if (from >= held_.size()) return;
  // The held erases are the batch's last: their chains are its last runs.
  const size_t runsFrom = held_[from].RunsFrom;
  for (size_t r = runsFrom; r < batch_.Runs.size(); ++r) {
    const ClusterRun& run = batch_.Runs[r];
    for (uint32_t c = run.First; c - run.First < run.Count; ++c) SetBit(waiting_, c, false);
  }
  batch_.Runs.resize(runsFrom);
  for (size_t k = from; k < held_.size(); ++k) batch_.Clusters -= held_[k].Clusters;
  batch_.Erases -= held_.size() - from;
  held_.resize(from);
}

int FatVolume::ReadFsInfo(bool& known, uint32_t& count) {
  known = false;
  count = UnknownCount;
  if (g_.Type != FatType::Fat32 || g_.FsInfoSector == 0) return 0;
  uint8_t* sector = SectorBuffer();
  const int err = ReadAt(SectorOffset(g_.FsInfoSector), sector, g_.BytesPerSector);
  if (err != 0) return err;
  if (Le32(&sector[0]) != FsInfoLead || Le32(&sector[484]) != FsInfoStruct) return 0;
  known = true;
  count = Le32(&sector[488]);
  return 0;
}

int FatVolume::WriteFsInfo(uint32_t count) {
  uint8_t* sector = SectorBuffer();
  const uint64_t at = SectorOffset(g_.FsInfoSector);
  int err = ReadAt(at, sector, g_.BytesPerSector);
  if (err != 0) return err;
  PutLe32(&sector[488], count);
  return WriteAt(at, sector, g_.BytesPerSector);
}

void FatVolume::DropBatch() {
  writeFailed_ = true;
  batch_ = Batch{};
  waiting_.clear();
  // What is in memory may no longer be what is stored: read it all again.
  ForgetWhatWasRead();
}

int FatVolume::FinishBatch() {
  if (batch_.Runs.empty() && !batch_.Unflushed) return 0;
  // The batch's entries reach the image before any of its chains is freed:
  // an interruption from here on leaves lost clusters, never clusters that
  // a live entry and the free pool share. A flush that fails may have lost
  // entries, so nothing is freed after it.
  int err = device_->Flush();
  if (err != 0) {
    DropBatch();
    return err;
  }
  batch_.Unflushed = false;
  if (batch_.Runs.empty()) return 0;
  // In cluster order, so that each FAT sector is read and written once per copy.
  std::sort(batch_.Runs.begin(), batch_.Runs.end(),
            [](const ClusterRun& a, const ClusterRun& b) { return a.First < b.First; });
  auto freeIn = [&](FatTable& table) {
    for (const ClusterRun& run : batch_.Runs) {
      for (uint32_t c = run.First; c - run.First < run.Count; ++c) {
        const int e = table.Set(c, 0);
        if (e != 0) return e;
      }
    }
    return table.Flush();
  };
  // Each copy changes from its own contents alone; the active one, which
  // the checks read, last.
  for (uint32_t copy = 0; copy < g_.FatCount && err == 0; ++copy) {
    if (copy == g_.ActiveFat || !g_.Mirrored) continue;
    FatTable other(*device_, g_, copy);
    err = freeIn(other);
  }
  if (err == 0) err = freeIn(*fat_);
  if (err == 0) err = device_->Flush();
  if (err != 0) {
    DropBatch();
    return err;
  }
  // A freed cluster is no one's successor any more, and no longer waits.
  for (const ClusterRun& run : batch_.Runs) {
    for (uint32_t c = run.First; c - run.First < run.Count; ++c) {
      SetBit(onePredecessor_, c, false);
      SetBit(waiting_, c, false);
    }
  }
  freeClusters_ += static_cast<int64_t>(batch_.Clusters);
  batch_ = Batch{};
  return 0;
}

int FatVolume::FinishErasing() {
  // Held erases that the run did not write out are not made: their files
  // stay as they were, and nothing has said that they are gone.
  TakeBackHeld(0);
  int err = FinishBatch();
  if (err != 0 || !countMarked_) return err;
  // A count that agreed with the FAT is made exact again; one that did not
  // (stale, or counting lost clusters as free) stays unknown, for whoever
  // checks the volume next to count.
  countMarked_ = false;
  if (!countWasExact_ || writeFailed_) return 0;
  // Not flushed: until the count reaches the image it is unknown there,
  // which every checker accepts.
  err = WriteFsInfo(static_cast<uint32_t>(freeClusters_));
  if (err != 0) writeFailed_ = true;
  return err;
}

int FatVolume::Erase(const FatEntry& e, bool readOnlyToo, bool hold) {
  // "." and ".." belong to their directory whatever their attributes say.
  if ((e.Attr() & 0x18) != 0 || (e.Attr() & 0x3F) == LongNameAttr || e.Raw[0] == '.') return AccessDenied;
  if ((e.Attr() & 0x01) != 0 && !readOnlyToo) return AccessDenied;
  const uint32_t first = e.FirstCluster(g_.Type);
  uint32_t length = 0;
  std::vector<ClusterRun>& runs = runs_;
  // The entry's own directory first: a directory whose chain runs into
  // another file holds that file's bytes, not entries. An empty file owns
  // no cluster.
  int err = CheckDirectory(e.Directory);
  if (err == 0 && first != 0) err = CheckChain(first, length, false, &runs);
  bool hasFsInfo = false;
  uint32_t count = UnknownCount;
  if (err == 0 && length > 0 && !countMarked_) err = ReadFsInfo(hasFsInfo, count);
  // A full batch is written out before this erase adds to it.
  const bool full = batch_.Erases > 0 && (batch_.Erases + 1 > batchErases_ ||
                                          FatBytesFor(g_.Type, batch_.Clusters + length) > batchFatBytes_);
  // The entry may wait with those held when all of it lies in their sector.
  const uint32_t bps = g_.BytesPerSector;
  const uint64_t sector = e.Offset - (e.Offset - g_.Offset) % bps;
  const bool joins = hold && std::all_of(e.LongParts.begin(), e.LongParts.end(),
                                         [&](uint64_t part) { return part - sector < bps; });
  if (err == 0 && !held_.empty() && (full || !joins || sector != heldSector_)) return WriteHeldFirst;
  // Refused, nothing is written: the entry is compared here when something
  // else is written before it (MarkDeleted compares it again in any case).
  if (err == 0 && (full || (hasFsInfo && count != UnknownCount))) err = EntryUnchanged(e);
  if (err != 0) return err;
  if (full && (err = FinishBatch()) != 0) return err;
  if (length > 0 && !countMarked_) {
    // The free count goes unknown before the first entry whose chain an
    // interruption could leave lost: lost clusters are free to a checker,
    // which then finds no count to disagree with.
    countMarked_ = true;
    countWasExact_ = hasFsInfo && count == freeClusters_;
    if (hasFsInfo && count != UnknownCount) {
      err = WriteFsInfo(UnknownCount);
      if (err == 0) err = device_->Flush();
      if (err != 0) {
        writeFailed_ = true;
        return err;
      }
    }
  }
  if (joins) {
    // The first entry of a sector is compared with the image now, as an
    // erase that writes at once compares it; the others of its sector with
    // that same read. WriteHeld reads the sector again and compares them all
    // just before it writes: an entry changed meanwhile is left alone there,
    // and named.
    if (held_.empty()) {
      heldImage_.resize(bps);
      if ((err = ReadAt(sector, heldImage_.data(), bps)) != 0) return err;
    }
    if (std::memcmp(&heldImage_[e.Offset - sector], e.Raw.data(), 32) != 0) return FileNotFound;
    for (const Held& h : held_) {
      if (h.Entry.Offset == e.Offset) return FileNotFound;  // erased already in this run
    }
    held_.push_back({e, batch_.Runs.size(), length});
    heldSector_ = sector;
    ++batch_.Erases;
    if (length == 0) return 0;
    AddToBatch(runs, length);
    return 0;
  }
  err = MarkDeleted(e);
  // The short entry may be written and a part not: the run ends, and the
  // batch so far is still written out.
  if (err != 0) {
    if (err != FileNotFound) writeFailed_ = true;
    batch_.Unflushed = true;
    return err;
  }
  batch_.Unflushed = true;
  ++batch_.Erases;
  if (length > 0) AddToBatch(runs, length);
  return 0;
}

void FatVolume::AddToBatch(const std::vector<ClusterRun>& runs, uint32_t length) {
  if (waiting_.empty()) waiting_.assign((size_t{g_.MaxCluster()} + 64) / 64, 0);
  for (const ClusterRun& run : runs) {
    for (uint32_t c = run.First; c - run.First < run.Count; ++c) SetBit(waiting_, c, true);
  }
  batch_.Runs.insert(batch_.Runs.end(), runs.begin(), runs.end());
  batch_.Clusters += length;
}

}  // namespace delvo
