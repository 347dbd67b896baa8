// The FAT window: entries decoded from, and encoded into, cached sectors.
#include "fat/fat_table.h"

#include "dos/dos_error.h"

namespace delvo {

// The window works on this one copy alone. Copies lie back to back after the reserved sectors:
// with 32 reserved and 1000 sectors a copy, copy 1 starts at sector 1032 of the volume.
FatTable::FatTable(BlockDevice& device, const FatGeometry& g, uint32_t copy)
    : device_(device), g_(g), base_(g.Offset + (g.ReservedSectors + uint64_t{copy} * g.FatSectors) * g.BytesPerSector) {}

// FAT12 packs two entries into three bytes: entries 2 and 3 start at bytes 3 and 4 and share byte
// 4.
uint64_t FatTable::Position(uint32_t n) const {
  switch (g_.Type) {
    case FatType::Fat12:
      return uint64_t{n} + n / 2;
    case FatType::Fat16:
      return 2 * uint64_t{n};
    case FatType::Fat32:
      return 4 * uint64_t{n};
  }
  return 0;
}

// Dirty is cleared only after the write succeeds, so a failed sector stays in its slot and a later
// flush tries it again.
int FatTable::WriteBack(Slot& s) {
  if (!s.Dirty) return 0;
  const int err = device_.Write(base_ + s.Sector * g_.BytesPerSector, s.Data.data(), s.Data.size());
  if (err != 0) return err;
  s.Dirty = false;
  return 0;
}

int FatTable::Flush() {
  for (Slot& s : slots_) {
    const int err = WriteBack(s);
    if (err != 0) return err;
  }
  return 0;
}

int FatTable::SectorFor(uint64_t at, bool change, Slot*& slot) {
  const uint64_t sector = at / g_.BytesPerSector;
  if (sector >= g_.FatSectors) return DiskReadError;
  // The slot used last already has the highest Used, so a repeated hit needs neither the search
  // nor a new clock value.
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
      // Changes in the outgoing sector must reach the device before its buffer is reused; if that
      // fails, the slot keeps them.
      int err = WriteBack(*oldest);
      if (err != 0) return err;
      // Until the read succeeds the slot matches no sector, so a failed read can't leave partial
      // bytes to be served later as a hit.
      oldest->Sector = NoSector;
      oldest->Data.resize(g_.BytesPerSector);
      err = device_.Read(base_ + sector * g_.BytesPerSector, oldest->Data.data(), g_.BytesPerSector);
      if (err != 0) return err;
      oldest->Sector = sector;
      hit = oldest;
    }
    hit->Used = ++clock_;
    last_ = hit;
  }
  if (change) hit->Dirty = true;
  slot = hit;
  return 0;
}

int FatTable::Get(uint32_t n, uint32_t& value) {
  const uint64_t at = Position(n);
  const uint32_t bps = g_.BytesPerSector;
  Slot* s = nullptr;
  int err = SectorFor(at, false, s);
  if (err != 0) return err;
  const uint8_t* p = &s->Data[at % bps];
  switch (g_.Type) {
    case FatType::Fat12: {
      // The only entries that may cross a sector boundary.
      const uint32_t low = p[0];
      uint32_t high = 0;
      if (at % bps + 1 < bps) {
        high = p[1];
      } else {
        // With 512-byte sectors, entry 341 starts at byte 511 and ends in the next sector. The low
        // byte was copied out first, as this call may move the window.
        if ((err = SectorFor(at + 1, false, s)) != 0) return err;
        high = s->Data[0];
      }
      // Bytes 34 12 make the pair 0x1234: an even entry reads 0x234, an odd one 0x123.
      const uint32_t pair = low | high << 8;
      value = (n & 1) != 0 ? pair >> 4 : pair & 0x0FFF;
      return 0;
    }
    case FatType::Fat16:
      value = uint32_t{p[0]} | uint32_t{p[1]} << 8;
      return 0;
    case FatType::Fat32:
      value = (uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24) & 0x0FFFFFFF;
      return 0;
  }
  return 0;
}

int FatTable::Set(uint32_t n, uint32_t value) {
  const uint64_t at = Position(n);
  const uint32_t bps = g_.BytesPerSector;
  Slot* s = nullptr;
  int err = SectorFor(at, true, s);
  if (err != 0) return err;
  uint8_t* p = &s->Data[at % bps];
  switch (g_.Type) {
    case FatType::Fat12: {
      const bool odd = (n & 1) != 0;
      *p = odd ? static_cast<uint8_t>((*p & 0x0F) | ((value << 4) & 0xF0)) : static_cast<uint8_t>(value);
      if (at % bps + 1 < bps) {
        ++p;
      } else {
        // The first half is already changed and its slot marked dirty, so it is kept even if this
        // call evicts that slot.
        if ((err = SectorFor(at + 1, true, s)) != 0) return err;
        p = &s->Data[0];
      }
      *p = odd ? static_cast<uint8_t>(value >> 4) : static_cast<uint8_t>((*p & 0xF0) | ((value >> 8) & 0x0F));
      return 0;
    }
    case FatType::Fat16:
      p[0] = static_cast<uint8_t>(value);
      p[1] = static_cast<uint8_t>(value >> 8);
      return 0;
    case FatType::Fat32:
      p[0] = static_cast<uint8_t>(value);
      p[1] = static_cast<uint8_t>(value >> 8);
      p[2] = static_cast<uint8_t>(value >> 16);
      // The top four bits are reserved and keep what this copy holds.
      p[3] = static_cast<uint8_t>((p[3] & 0xF0) | ((value >> 24) & 0x0F));
      return 0;
  }
  return 0;
}

}  // namespace delvo
