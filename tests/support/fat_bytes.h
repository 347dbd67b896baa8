// Byte-level views of FAT images in memory, for tests that damage them or
// check what an erase left: entries, chains, FAT copies, fsck.fat findings.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fat/fat_geometry.h"
#include "fat/fat_volume.h"
#include "support/memory_block_device.h"

namespace delvo::testing {

// The n-byte little-endian number at `at`.
uint32_t Le(const std::vector<uint8_t>& b, size_t at, int n);
// Decodes entry n of FAT copy `copy` straight from the bytes.
uint32_t FatEntryOf(const std::vector<uint8_t>& b, const FatGeometry& g, uint32_t copy, uint32_t n);
// Sets entry n of one FAT copy, or of every copy (PutLink).
void PutFatEntry(std::vector<uint8_t>& b, const FatGeometry& g, uint32_t copy, uint32_t n, uint32_t v);
void PutLink(std::vector<uint8_t>& b, const FatGeometry& g, uint32_t n, uint32_t v);
// Every live file and directory chain of the image, in every FAT copy: no
// cluster belongs to two of them and none runs through a free cluster.
void ExpectNoCrossLinks(const std::vector<uint8_t>& bytes);
// The two FAT copies differ only where one has freed an entry the other still holds.
void ExpectFatsDifferOnlyInFreedEntries(const std::vector<uint8_t>& bytes);
// Offset of the first directory entry with this 11-byte name.
size_t EntryOffset(const std::vector<uint8_t>& bytes, const std::string& name11);
// The label's entry in the root (not its copy in the boot sector).
size_t LabelEntryOffset(const std::vector<uint8_t>& b);
uint32_t FirstClusterOf(const std::vector<uint8_t>& b, const std::string& name11);
std::vector<uint32_t> ChainOf(const std::vector<uint8_t>& b, const FatGeometry& g, uint32_t first);
// The geometry of the (raw) volume the bytes hold.
FatGeometry GeometryOf(const std::vector<uint8_t>& image);
// Whether every finding of fsck.fat -n is one an interrupted erase may
// leave: lost clusters, orphaned long-name parts, an unknown free count,
// FAT copies that differ.
bool HarmlessAfterInterruption(const std::string& fsck, const std::string& path);
// fsck.fat -n on the bytes, written to a scratch file; its exit status.
// The scratch path shows as IMG in the output.
int FsckBytes(const std::vector<uint8_t>& bytes, std::string& output);

// The same checks on an image in memory, without a copy of all its bytes.
void ExpectNoCrossLinks(const MemoryBlockDevice& image);
// The live entries of every directory from the root ("." and "..", and the
// label, left out); empty when no volume mounts.
std::vector<FatEntry> AllEntries(const MemoryBlockDevice& image);
void ExpectFatsDifferOnlyInFreedEntries(const MemoryBlockDevice& image);
int FsckDevice(const MemoryBlockDevice& image, std::string& output);

}  // namespace delvo::testing
