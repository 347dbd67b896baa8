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

namespace delvo {

enum class FatType { Fat12, Fat16, Fat32 };

// What the boot sector says, checked and derived; all in sectors unless named.
struct FatGeometry {
  FatType Type = FatType::Fat12;
  uint64_t Offset = 0;           // byte offset of the volume on the device
  uint64_t End = 0;              // device offset past the volume's last byte, cut to the room it has
  uint32_t BytesPerSector = 0;
  uint32_t SectorsPerCluster = 0;
  uint32_t ReservedSectors = 0;
  uint32_t FatCount = 0;
  uint32_t FatSectors = 0;       // per copy
  uint32_t RootEntries = 0;      // FAT12/16 fixed root slots; 0 on FAT32
  uint32_t RootSector = 0;       // FAT12/16 fixed root
  uint32_t RootSectors = 0;
  uint32_t FirstDataSector = 0;
  uint32_t TotalSectors = 0;
  uint32_t ClusterCount = 0;     // clusters are numbered 2 .. ClusterCount + 1
  uint32_t RootCluster = 0;      // FAT32 root; 0 for the fixed root
  bool Mirrored = true;          // every FAT copy is written
  uint32_t ActiveFat = 0;        // the copy read (FAT32 without mirroring)
  uint32_t FsInfoSector = 0;     // FAT32 free-count sector; 0 for none

  uint32_t ClusterBytes() const { return SectorsPerCluster * BytesPerSector; }
  uint32_t MaxCluster() const { return ClusterCount + 1; }
};

// Checks a boot sector (at least 512 bytes) and derives the geometry, keeping
// g.Offset; false when it is not a sane FAT boot sector. `available` is the
// room the volume has from its start (the rest of the device, or of its
// partition): the FATs and the fixed root must fit, and nothing past it is
// ever read or written.
bool ParseBootSector(const uint8_t* sector, uint64_t available, FatGeometry& g);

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

class FatVolume {
 public:
  // Finds the volume on the device and mounts it: partition 0 takes sector 0
  // when it is a FAT boot sector, else the first FAT partition of an MBR;
  // 1 to 4 take that MBR entry. Null when no sane FAT volume is there.
  static std::unique_ptr<FatVolume> Mount(std::unique_ptr<BlockDevice> device, int partition);
  ~FatVolume();

  const FatGeometry& Geometry() const { return g_; }
  int64_t TotalBytes() const { return int64_t{g_.ClusterCount} * g_.ClusterBytes(); }
  // Bytes in free clusters, counted in the FAT (once, then kept up to date);
  // -1 when it cannot be read.
  int64_t FreeBytes();

  // Lets the volume be written: takes the device exclusively and reads the
  // boot sector and FAT again, since they may have changed before the lock.
  // DiskReadError when a FAT32 backup boot sector disagrees on the layout.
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
  // Erases a file. Everything is checked before anything is written: it
  // refuses directories, the label and (unless `readOnlyToo`) read-only
  // files with AccessDenied, an entry changed since it was read with
  // FileNotFound, and with DiskReadError a chain that is broken, loops,
  // leaves the volume, holds the FAT32 root cluster, shares a cluster with
  // another chain (two predecessors), is reached by another chain at its
  // head, or holds another entry's first cluster, and an entry in a
  // directory whose own chain is so damaged. Then, in this order so
  // that an interruption leaves at worst lost clusters, orphaned long-name
  // parts, an unknown free count or FAT copies differing in the freed
  // entries: the FAT32 free count is marked unknown and flushed; the short
  // entry is marked deleted (one sector write), then its long-name parts,
  // and flushed; each FAT copy is updated entry by entry from its own contents;
  // flushed; the free count made exact (when it was right before; else it
  // stays unknown) and flushed. Error number or 0.
  int Erase(const FatEntry& e, bool readOnlyToo = false);

  // Whether a FAT value ends a chain on this volume's type (used by checks).
  bool IsEndOfChain(uint32_t value) const;
  // Whether a FAT value marks a bad cluster.
  bool IsBadCluster(uint32_t value) const;

 private:
  class FatSectors;

  FatVolume(std::unique_ptr<BlockDevice> device, const FatGeometry& g);

  // Reads and writes within the volume's room only.
  int ReadAt(uint64_t offset, uint8_t* buf, size_t n);
  int WriteAt(uint64_t offset, const uint8_t* buf, size_t n);
  uint64_t SectorOffset(uint64_t sector) const { return g_.Offset + sector * g_.BytesPerSector; }
  uint64_t ClusterOffset(uint32_t cluster) const {
    return SectorOffset(g_.FirstDataSector + uint64_t{cluster - 2} * g_.SectorsPerCluster);
  }
  // One pass over the FAT: the free count and which clusters have one, or
  // more than one, predecessor. Kept for the volume's life.
  int CountReferences();
  // One walk of every directory: the first clusters that live entries name.
  // Kept for the volume's life (a freed head is free in the FAT: a chain
  // that reaches it is broken anyway).
  int CountHeads();
  // Walks a file's chain and checks it for an erase (see Erase): its length.
  // `root`: the chain is the FAT32 root directory's.
  int CheckChain(uint32_t first, uint32_t& length, bool root = false);
  // Checks the chain of the directory an entry was read from, once per directory.
  int CheckDirectory(uint32_t directory);
  // FileNotFound when the stored entry is no longer the one read.
  int EntryUnchanged(const FatEntry& e);
  int MarkDeleted(const FatEntry& e);
  // Zeroes the chain's entries in one FAT copy, reading the links from the active one.
  int FreeChain(uint32_t first, uint32_t length, uint32_t copy);
  // The FSInfo free count: `present` false when the sector has bad signatures.
  int ReadFsInfo(bool& present, uint32_t& count);
  int WriteFsInfo(uint32_t count);

  std::unique_ptr<BlockDevice> device_;
  FatGeometry g_;
  std::unique_ptr<FatSectors> fat_;  // the active FAT copy, through a few sectors
  int64_t freeClusters_ = -1;
  // Two bits per cluster, from CountReferences; empty until then.
  std::vector<uint64_t> onePredecessor_;
  std::vector<uint64_t> morePredecessors_;
  // Sorted first clusters of the live entries, from CountHeads.
  std::vector<uint32_t> heads_;
  bool headsCounted_ = false;
  std::unordered_set<uint32_t> soundDirectories_;
};

}  // namespace delvo
