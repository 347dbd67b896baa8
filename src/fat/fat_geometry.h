// A FAT volume's layout as its boot sector gives it, checked and derived.
#pragma once

#include <cstdint>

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

// Bytes of the FAT that the entries of `clusters` clusters occupy.
uint64_t FatBytesFor(FatType type, uint64_t clusters);

}  // namespace delvo
