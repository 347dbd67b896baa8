// The partition table of a disk image: an MBR with its logical partitions, or
// a GPT; where each partition lies, numbered as Linux numbers them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dos/block_device.h"

namespace delvo {

struct DiskPartition {
  int Number = 0;       // 1-4 primary, 5 on logical; a GPT's slot + 1
  uint64_t Offset = 0;  // bytes from the start of the disk
  uint64_t Size = 0;    // bytes, inside the disk
};

struct PartitionTable {
  enum class Kind {
    None,  // neither a partition table nor a FAT volume at its start
    Raw,   // a FAT volume from the first byte on (a floppy image)
    Mbr,
    Gpt,
  };
  Kind Type = Kind::None;
  uint32_t SectorBytes = 512;
  // In the order of their numbers; partitions that lie outside the disk are
  // left out (and said in Damage).
  std::vector<DiskPartition> Partitions;
  // The number of the MBR's extended partition, which holds the logical
  // ones and is no volume itself; 0 for none.
  int Extended = 0;
  // What is wrong with the table, one text each ("the chain of logical
  // partitions loops back to the EBR at sector 2048"); partitions found
  // before the damage are kept.
  std::vector<std::string> Damage;
  // What was done about damage that left the table readable (a GPT read
  // from its backup); empty otherwise.
  std::string Notice;
};

// The logical partitions followed at most: a longer chain is damage.
inline constexpr int MaxLogicalPartitions = 256;
// The most bytes of GPT entries read: a header that claims more is damage.
inline constexpr uint64_t MaxGptEntryBytes = uint64_t{1} << 20;

// Reads the table of the device. A sector 0 that is a sane FAT boot sector
// is a raw volume, whatever else it holds; an MBR with a protective entry
// (type EE) is read as a GPT, a hybrid MBR too. A damaged GPT header falls
// back to the backup at the disk's last sector, with a notice. Reads are
// bounded: an EBR chain that loops or a GPT that lies about its size ends
// the reading, never the run.
PartitionTable ReadPartitionTable(BlockDevice& device);

// Where the FAT volume that `partition` names lies: 0 takes a raw volume, or
// the first partition (in the order of their numbers) whose boot sector is
// FAT; N takes partition N whatever its type says, if it holds FAT. False
// with `why` telling the user when there is none: which FAT partitions the
// disk holds, and what is wrong with its table; `why` is empty for an image
// that is neither a FAT volume nor a partitioned disk.
bool FindVolume(BlockDevice& device, const PartitionTable& table, int partition, DiskPartition& found,
                std::string& why);

// CRC-32 as zlib computes it (the GPT checksums).
uint32_t Crc32(const uint8_t* data, size_t n, uint32_t crc = 0);

}  // namespace delvo
