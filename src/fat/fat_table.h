// One copy of a volume's FAT, read and written through a few sectors in memory.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "dos/block_device.h"
#include "dos/dos_error.h"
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
  // Calls `take(n, value)` for entries first .. last in order, read from the
  // device in large pieces past the window (a census of the whole FAT costs
  // a few reads, not one a sector). Changes not yet written back are not seen:
  // call it on a copy with none.
  template <typename Take>
  int Scan(uint32_t first, uint32_t last, Take take);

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

template <typename Take>
int FatTable::Scan(uint32_t first, uint32_t last, Take take) {
  // Pieces of an even number of entries that start on an even entry, so
  // that FAT12's pairs of entries never straddle two pieces.
  constexpr uint32_t Piece = 32768;
  // Not zeroed: every byte used is read from the device first.
  std::unique_ptr<uint8_t[]> buf;
  size_t capacity = 0;
  for (uint32_t n = first - first % 2; n <= last;) {
    const uint32_t end = last - n < Piece ? last + 1 : n + Piece;  // one past the piece's last entry
    const uint64_t from = Position(n);
    const uint64_t to = Position(end - 1) + (g_.Type == FatType::Fat32 ? 4 : 2);
    if (to > uint64_t{g_.FatSectors} * g_.BytesPerSector) return DiskReadError;  // past the copy
    const size_t size = static_cast<size_t>(to - from);
    if (size > capacity) {
      buf = std::make_unique_for_overwrite<uint8_t[]>(size);
      capacity = size;
    }
    const int err = device_.Read(base_ + from, buf.get(), size);
    if (err != 0) return err;
    // The type is chosen once a piece, not once an entry: a census of a
    // large FAT32 volume decodes hundreds of thousands of entries.
    const uint8_t* p = buf.get();
    const uint32_t start = std::max(n, first);
    switch (g_.Type) {
      case FatType::Fat32:
        for (uint32_t i = start; i < end; ++i) {
          const uint8_t* e = p + 4 * size_t{i - n};
          take(i, (uint32_t{e[0]} | uint32_t{e[1]} << 8 | uint32_t{e[2]} << 16 | uint32_t{e[3]} << 24) & 0x0FFFFFFF);
        }
        break;
      case FatType::Fat16:
        for (uint32_t i = start; i < end; ++i) {
          const uint8_t* e = p + 2 * size_t{i - n};
          take(i, uint32_t{e[0]} | uint32_t{e[1]} << 8);
        }
        break;
      case FatType::Fat12:
        for (uint32_t i = start; i < end; ++i) {
          const uint8_t* e = p + (size_t{i - n} + (i - n) / 2);
          const uint32_t pair = uint32_t{e[0]} | uint32_t{e[1]} << 8;
          take(i, (i & 1) != 0 ? pair >> 4 : pair & 0x0FFF);
        }
        break;
    }
    n = end;
  }
  return 0;
}

}  // namespace delvo
