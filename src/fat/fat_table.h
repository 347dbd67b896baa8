// One copy of a volume's FAT, read and written through a few sectors in memory.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "dos/block_device.h"
#include "fat/fat_geometry.h"

namespace delvo {

// A bounded window on one FAT copy: a few sectors in memory, the least
// recently used dropped (written back first when changed), so that the FAT
// costs memory in proportion to what is read, not to its size. Every access
// stays inside the copy: an entry past its last sector answers DiskReadError.
class FatTable {
 public:
  FatTable(BlockDevice& device, const FatGeometry& g, uint32_t copy);

  // Entry n as this copy holds it (FAT32: the low 28 bits).
  int Get(uint32_t n, uint32_t& value);
  // Changes only entry n's bits: a FAT12 neighbour's nibble and the FAT32
  // reserved top bits stay as this copy holds them. Written back on Flush
  // or when the sector leaves the window.
  int Set(uint32_t n, uint32_t value);
  // Writes every changed sector back (no device flush).
  int Flush();

 private:
  static constexpr size_t SlotCount = 8;
  static constexpr uint64_t NoSector = ~uint64_t{0};
  struct Slot {
    uint64_t Sector = NoSector;
    std::vector<uint8_t> Data;
    bool Dirty = false;
    uint64_t Used = 0;
  };

  uint64_t Position(uint32_t n) const;
  int WriteBack(Slot& s);
  // The sector of the copy that holds byte `at`, read in if need be.
  int SectorFor(uint64_t at, bool change, Slot*& slot);

  BlockDevice& device_;
  const FatGeometry g_;
  uint64_t base_;  // device offset of the copy
  std::array<Slot, SlotCount> slots_;
  Slot* last_ = nullptr;
  uint64_t clock_ = 0;
};

}  // namespace delvo
