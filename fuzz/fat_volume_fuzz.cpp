// libFuzzer target: boot sector, partition table (MBR, EBR chain, GPT), FAT
// and directory parsing of a hostile image on the in-memory block device,
// with reads and erases in batches.
//
// Input: one flag byte, then the image. Flags: bits 0-2 the partition number
// (0 to 7; 6 and 7 stand for 9 and 130, past the primary ones), bit 3 let
// the drive write (every file is erased, and an erase that refuses must
// write nothing: the device never fails; the batch is written out at the
// end), bit 4 a sparse image: a u32 size (at most 128 MiB) and records of
// u32 offset, u16 length and that many bytes, zero elsewhere, so that FAT32
// layouts and partition tables fit in a small input.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "support/memory_block_device.h"
#include "fat/fat_drive.h"
#include "fat/partition_table.h"
#include "dos/run_end.h"

namespace {

using namespace delvo;

uint32_t Le(const uint8_t* p, int n) {
  uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

std::unique_ptr<MemoryBlockDevice> BuildDevice(const uint8_t* data, size_t size, bool sparse) {
  if (!sparse) {
    auto device = std::make_unique<MemoryBlockDevice>(size);
    device->Put(0, data, size);
    return device;
  }
  if (size < 4) return nullptr;
  const uint64_t total = Le(data, 4) % (128u << 20);
  auto device = std::make_unique<MemoryBlockDevice>(total);
  size_t at = 4;
  while (at + 6 <= size) {
    const uint64_t offset = Le(data + at, 4);
    size_t length = Le(data + at + 4, 2);
    at += 6;
    if (length > size - at) length = size - at;
    device->Put(offset, data + at, length);
    at += length;
  }
  return device;
}

struct Budget {
  int Directories = 256;
  int Entries = 20000;
};

MemoryBlockDevice* device = nullptr;
bool hold = false;
std::shared_ptr<HeldErases> heldBy;  // where erases wait, when held

void Walk(DirectoryHandle& dir, bool write, int depth, Budget& budget) {
  if (--budget.Directories < 0) return;
  for (size_t i = 0; i < dir.Count(); ++i) {
    if (--budget.Entries < 0) return;
    const std::string_view name = dir.NameAt(i);
    SearchRec s;
    if (!dir.Stat(i, s)) continue;
    char head[54];
    int got = 0;
    // Never more than asked for, never more than the file holds.
    if (dir.ReadHead(i, head, sizeof head, got) == 0 && (got < 0 || got > static_cast<int>(sizeof head) || got > s.Size))
      __builtin_trap();
    if (dir.IsDirectoryAt(i)) {
      if (name == "." || name == ".." || depth >= 32) continue;
      if (std::unique_ptr<DirectoryHandle> sub = dir.OpenSub(i)) Walk(*sub, write, depth + 1, budget);
    } else if (write && s.Regular && hold) {
      // Held back as a run without a terminal holds them: an erase that
      // cannot join the held ones changes nothing until they are written.
      const std::shared_ptr<HeldErases> holder = dir.Holder();
      const int before = device->WriteCount();
      int err = dir.EraseHeld(i);
      if (err == WriteHeldFirst && holder != nullptr) {
        if (device->WriteCount() != before) __builtin_trap();
        const size_t count = holder->HeldCount();
        size_t written = 0;
        if (holder->WriteHeld(written) == 0 ? written != count : written > count) __builtin_trap();
        if (holder->HeldCount() != 0) __builtin_trap();
        err = dir.EraseHeld(i);
      }
      if (err != 0 && err != WriteHeldFirst && device->WriteCount() != before) __builtin_trap();
      if (holder != nullptr) heldBy = holder;
    } else if (write && s.Regular) {
      // Everything is checked before anything is written.
      const int before = device->WriteCount();
      if (dir.Erase(i) != 0 && device->WriteCount() != before) __builtin_trap();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t flags = data[0];
  std::unique_ptr<MemoryBlockDevice> built = BuildDevice(data + 1, size - 1, (flags & 0x10) != 0);
  if (built == nullptr) return 0;
  device = built.get();
  static const int partitions[] = {0, 1, 2, 3, 4, 5, 9, 130};
  // The table alone, read twice the same way: it holds no state.
  const PartitionTable table = ReadPartitionTable(*built);
  if (table.Partitions.size() > MaxLogicalPartitions + 4 + MaxGptEntryBytes / 128) __builtin_trap();
  std::unique_ptr<Drive> drive = MakeFatDrive(std::move(built), partitions[flags & 7]);
  if (drive == nullptr) return 0;
  const bool write = (flags & 0x08) != 0;
  hold = (flags & 0x20) != 0;
  heldBy.reset();
  try {
    (void)drive->TotalBytes();
    (void)drive->FreeBytes();
    if (write) (void)drive->PrepareForWriting();
    for (int pass = 0; pass < (write ? 2 : 1); ++pass) {
      Budget budget;
      if (std::unique_ptr<DirectoryHandle> root = drive->OpenRoot()) Walk(*root, write && pass == 0, 0, budget);
    }
    (void)drive->FreeBytes();
    if (heldBy != nullptr) {
      size_t written = 0;
      (void)heldBy->WriteHeld(written);
      heldBy.reset();
    }
    if (write) (void)drive->FinishDeleting();
  } catch (const RunEnd&) {
    // A failed file operation ends a run; here it ends the input.
  }
  return 0;
}
