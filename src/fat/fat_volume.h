// FAT12/16/32 volume logic over a block device: geometry, FAT chains,
// directory entries and their long-name runs. No file descriptors here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_set>
#include <vector>

#include "dos/block_device.h"
#include "fat/fat_geometry.h"

namespace delvo {

class FatTable;

// One live short entry of a directory, with where it and its long-name run
// are stored (the erase needs both).
struct FatEntry {
  std::array<uint8_t, 32> Raw{};
  uint64_t Offset = 0;                 // device byte offset of the short entry
  std::vector<uint64_t> LongParts;     // device byte offsets of its long-name parts
  uint32_t Directory = 0;              // first cluster of the directory read (0: the root)

  uint8_t Attr() const { return Raw[11]; }
  uint32_t Size() const;
  uint32_t Time() const;               // packed: write date high, write time low
  uint32_t FirstCluster(FatType type) const;
  bool IsLabel() const { return (Attr() & 0x08) != 0; }
  bool IsDirectory() const { return (Attr() & 0x18) == 0x10; }
};

// The checksum of an 11-byte short name that its long-name parts carry.
uint8_t ShortNameChecksum(const uint8_t* name11);

// A run of clusters, for the chains an erase frees.
struct ClusterRun {
  uint32_t First = 0;
  uint32_t Count = 0;
};

class FatVolume final : public HeldErases {
 public:
  // Finds the volume on the device and mounts it: partition 0 takes sector 0
  // when it is a FAT boot sector, else the first partition (in the order of
  // their numbers) that holds one; N takes partition N as Linux numbers it
  // (see ReadPartitionTable). Null when no sane FAT volume is there.
  static std::unique_ptr<FatVolume> Mount(std::shared_ptr<BlockDevice> device, int partition);
  // Mounts the volume whose boot sector is at byte `offset`, with `room`
  // bytes from there that it may use; null when it is no sane FAT volume.
  static std::unique_ptr<FatVolume> MountAt(std::shared_ptr<BlockDevice> device, uint64_t offset, uint64_t room);
  // Writes out the erases still waiting (see FinishErasing), as a last resort.
  ~FatVolume() override;
  FatVolume(const FatVolume&) = delete;
  FatVolume& operator=(const FatVolume&) = delete;

  const FatGeometry& Geometry() const { return g_; }
  int64_t TotalBytes() const { return int64_t{g_.ClusterCount} * g_.ClusterBytes(); }
  // Bytes in free clusters, counted in the FAT (once, then kept up to date;
  // the chains of waiting erases count as free); -1 when it cannot be read.
  int64_t FreeBytes();

  // Lets the volume be written: takes the device exclusively and reads the
  // boot sector and FAT again, since they may have changed before the lock.
  // DiskReadError when a FAT32 backup boot sector disagrees on the layout.
  // Once writable, later calls answer 0 and change nothing.
  int MakeWritable();
  // Why MakeWritable was refused, beyond its error number; null if nothing more.
  const char* Refusal() const { return device_->Refusal(); }

  // The live short entries of a directory (cluster 0: the root), in the
  // stored order; deleted slots and orphaned long-name parts are skipped.
  // False when the read ended early on a bad chain (one that leaves the
  // volume, loops, runs through a cluster the FAT marks free or bad, or is
  // longer than any directory may be) or a read error (the entries found up
  // to there are kept), and, with no entries, for a subdirectory that does
  // not start with its "." entry: what it holds is no directory, and nothing
  // in it is ever written.
  // A `census` reads every slot as checkers do: on past the end mark, and
  // in a subdirectory without its "." entry.
  bool ReadDirectory(uint32_t cluster, std::vector<FatEntry>& out, bool census = false);

  // Reads up to `want` bytes from the start of the file; error number or 0.
  int ReadHead(const FatEntry& e, uint8_t* buf, size_t want, size_t& got);

  // Erases a file; error number or 0. Everything is checked before anything
  // is written: it refuses directories, the label and (unless `readOnlyToo`)
  // read-only files with AccessDenied, an entry changed since it was read
  // with FileNotFound, and with DiskReadError a chain that is broken, loops,
  // leaves the volume, holds the FAT32 root cluster, shares a cluster with
  // another chain (two predecessors) or with a waiting erase, is reached by
  // another chain at its head, or holds another entry's first cluster, and
  // an entry in a directory whose own chain is so damaged.
  // The erase writes the entry at once: the short entry is marked deleted
  // (one sector write), then its long-name parts; the file is gone when it
  // answers. Its chain waits in a batch, so that a run flushes a few times
  // per batch instead of per file. In this order, so that an interruption
  // anywhere leaves at worst lost clusters, orphaned long-name parts, an
  // unknown free count or FAT copies differing in freed entries:
  //  - the first erase of a chain marks the FAT32 free count unknown (and
  //    flushes) before its entry is written;
  //  - a batch is written out (FinishBatch) when it is full (BatchErases
  //    erases, or BatchFatBytes of FAT entries to free: the erase that would
  //    pass either first writes the batch out), and by FinishErasing;
  //  - FinishErasing at the end of the run makes the count exact again
  //    (when it was right before; else it stays unknown), unflushed: lost
  //    before it reaches the image, the count there is still unknown.
  // With `hold`, the entry's write may wait too, when its short entry and
  // long-name parts lie in one sector: the entry is compared with the
  // sector (read at the first erase held in it) and the erase is counted in
  // the batch, but the sector is written by WriteHeld, once for every held
  // entry in it, each compared again just before.
  // Answers WriteHeldFirst (nothing done) when entries are held and this
  // one cannot join them (another sector, a full batch).
  int Erase(const FatEntry& e, bool readOnlyToo = false, bool hold = false);
  // Writes the held entries' sector (see HeldErases::WriteHeld): read again,
  // each entry compared and marked in the order held, written once. A held
  // erase that fails, and every one after it, is taken back out of the
  // batch: its chain is never freed.
  int WriteHeld(size_t& written) override;
  size_t HeldCount() const override { return held_.size(); }
  // Writes out the waiting batch, then makes the free count exact; 0 with
  // nothing to do. After a failed write or flush the batch
  // is dropped (its clusters are lost, never freed under a live entry) and
  // the count stays unknown.
  int FinishErasing();
  // The erases whose chains wait to be freed.
  size_t WaitingErases() const { return batch_.Erases; }
  // The batch limits, smaller for tests that cut many batches.
  void SetBatchLimits(size_t erases, uint64_t fatBytes) {
    batchErases_ = erases;
    batchFatBytes_ = fatBytes;
  }
  static constexpr size_t BatchErases = 4096;
  static constexpr uint64_t BatchFatBytes = uint64_t{4} << 20;

  // Whether a FAT value ends a chain on this volume's type (used by checks).
  bool IsEndOfChain(uint32_t value) const;
  // Whether a FAT value marks a bad cluster.
  bool IsBadCluster(uint32_t value) const;

 private:
  FatVolume(std::shared_ptr<BlockDevice> device, const FatGeometry& g);

  // Reads and writes within the volume's room only.
  int ReadAt(uint64_t offset, uint8_t* buf, size_t n);
  int WriteAt(uint64_t offset, const uint8_t* buf, size_t n);
  uint64_t SectorOffset(uint64_t sector) const { return g_.Offset + sector * g_.BytesPerSector; }
  uint64_t ClusterOffset(uint32_t cluster) const {
    return SectorOffset(g_.FirstDataSector + uint64_t{cluster - 2} * g_.SectorsPerCluster);
  }
  // Everything read from the FAT or the directories is forgotten: read again.
  void ForgetWhatWasRead();

  // The census and the erase (fat_erase.cpp).
  // One pass over the FAT: the free count and which clusters have one, or
  // more than one, predecessor. Kept for the volume's life.
  int CountReferences();
  // One walk of every directory: the first clusters that live entries name.
  // Kept for the volume's life (a freed head is free in the FAT: a chain
  // that reaches it is broken anyway).
  int CountHeads();
  // Walks a chain and checks it for an erase (see Erase): its length, and
  // its runs of clusters when `runs` is given. `root`: the chain is the
  // FAT32 root directory's.
  int CheckChain(uint32_t first, uint32_t& length, bool root = false, std::vector<ClusterRun>* runs = nullptr);
  // Checks the chain of the directory an entry was read from, once per directory.
  int CheckDirectory(uint32_t directory);
  // FileNotFound when the stored entry is no longer the one read.
  int EntryUnchanged(const FatEntry& e);
  // One sector's worth of scratch for the erase's reads and writes.
  uint8_t* SectorBuffer();
  int MarkDeleted(const FatEntry& e);
  // Marks the short entry and the long-name parts of `e` that lie in the
  // sector at `start`, held in `sector`; false when the short entry there
  // is no longer the one read.
  bool MarkIn(uint8_t* sector, uint64_t start, const FatEntry& e, bool shortToo);
  // Adds an erased file's chain to the batch: its clusters wait.
  void AddToBatch(const std::vector<ClusterRun>& runs, uint32_t length);
  // Takes the held erases from `from` on back out of the batch.
  void TakeBackHeld(size_t from);
  // Frees the waiting chains: flush, every FAT copy from its own contents
  // (the active one last), flush.
  int FinishBatch();
  // Forgets the batch after a failure: its clusters stay lost.
  void DropBatch();
  // The FSInfo free count: `present` false when the sector has bad signatures.
  int ReadFsInfo(bool& present, uint32_t& count);
  int WriteFsInfo(uint32_t count);

  std::shared_ptr<BlockDevice> device_;
  FatGeometry g_;
  std::unique_ptr<FatTable> fat_;  // the active FAT copy, through a few sectors
  bool writable_ = false;
  int64_t freeClusters_ = -1;            // free in the FAT as stored
  // Two bits per cluster, from CountReferences; empty until then.
  std::vector<uint64_t> onePredecessor_;
  std::vector<uint64_t> morePredecessors_;
  // The clusters that live entries name as their first: by one entry at
  // least, and by more than one; from CountHeads.
  std::vector<uint64_t> headOnce_;
  std::vector<uint64_t> headMore_;
  bool headsCounted_ = false;
  std::unordered_set<uint32_t> soundDirectories_;
  // Scratch kept between erases, so that an erase allocates nothing.
  std::vector<uint8_t> sector_;
  std::vector<uint64_t> otherSectors_;
  std::vector<ClusterRun> runs_;

  // The erases whose chains wait to be freed.
  struct Batch {
    std::vector<ClusterRun> Runs;
    size_t Erases = 0;
    uint64_t Clusters = 0;
    bool Unflushed = false;  // entries written since the last flush
  };
  Batch batch_;
  std::vector<uint64_t> waiting_;  // one bit per cluster of the batch; empty until the first
  // Erases whose entries wait to be written (all in the sector at
  // heldSector_), each with where its chain starts in batch_.Runs.
  struct Held {
    FatEntry Entry;
    size_t RunsFrom = 0;
    uint32_t Clusters = 0;
  };
  std::vector<Held> held_;
  uint64_t heldSector_ = 0;
  std::vector<uint8_t> heldImage_;  // the sector as read at its first held erase
  size_t batchErases_ = BatchErases;
  uint64_t batchFatBytes_ = BatchFatBytes;
  // The free count of the run: marked unknown on the image by the first
  // erase of a chain; made exact at the end when it was right before and no
  // write failed.
  bool countMarked_ = false;
  bool countWasExact_ = false;
  bool writeFailed_ = false;
};

}  // namespace delvo
