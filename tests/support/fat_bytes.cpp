// Byte-level views of FAT images: decoded straight from the bytes, so that
// a test does not check the volume logic with itself.
#include "support/fat_bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "fat/fat_volume.h"
#include "support/fat_image.h"
#include "support/fixture.h"
#include "support/memory_block_device.h"

namespace delvo::testing {

// Works down from the highest byte, so the bytes 34 12 give 0x1234. The result holds four bytes,
// so n may be at most 4, and the caller keeps at + n within b.
uint32_t Le(const std::vector<uint8_t>& b, size_t at, int n) {
  uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | b[at + static_cast<size_t>(i)];
  return v;
}

// Decodes entry n of FAT copy `copy` straight from the bytes.
uint32_t FatEntryOf(const std::vector<uint8_t>& b, const FatGeometry& g, uint32_t copy, uint32_t n) {
  // The copy's first byte: with Offset 0, 1 reserved sector, 9 sectors per FAT and 512-byte
  // sectors, copy 1 begins at (1 + 9) * 512 = 5120. The products are taken in size_t so that they
  // do not wrap at 32 bits where size_t is wider.
  const size_t base = g.Offset + (size_t{g.ReservedSectors} + size_t{copy} * g.FatSectors) * g.BytesPerSector;
  switch (g.Type) {
    case FatType::Fat12: {
      // Two 12-bit entries share three bytes, so entry n begins at byte n + n / 2. Entry 2 is the
      // low 12 bits of bytes 3 and 4, entry 3 the high 12 bits of bytes 4 and 5.
      const uint32_t pair = Le(b, base + n + n / 2, 2);
      return (n & 1) != 0 ? pair >> 4 : pair & 0xFFF;
    }
    case FatType::Fat16:
      return Le(b, base + 2 * size_t{n}, 2);
    case FatType::Fat32:
      // The top four bits of a FAT32 entry are reserved and no part of the cluster number; left
      // in, they would make a free entry look used.
      return Le(b, base + 4 * size_t{n}, 4) & 0x0FFFFFFF;
  }
  return 0;
}

// Every live file and directory chain of the image, in every FAT copy: no
// cluster belongs to two of them and none runs through a free cluster.
namespace {

// The FAT copies of the volume, each as its own bytes.
std::vector<std::vector<uint8_t>> FatCopies(const MemoryBlockDevice& image, const FatGeometry& g) {
  std::vector<std::vector<uint8_t>> fats;
  for (uint32_t copy = 0; copy < g.FatCount; ++copy) {
    std::vector<uint8_t> fat(size_t{g.FatSectors} * g.BytesPerSector);
    // A failed read is recorded but the copy is still added, so that the result can be indexed by
    // copy number up to FatCount.
    EXPECT_EQ(const_cast<MemoryBlockDevice&>(image).Read(
                  g.Offset + (uint64_t{g.ReservedSectors} + uint64_t{copy} * g.FatSectors) * g.BytesPerSector,
                  fat.data(), fat.size()),
              0);
    fats.push_back(std::move(fat));
  }
  return fats;
}

// Entry n of one FAT copy's bytes.
uint32_t FatCopyEntry(const std::vector<uint8_t>& fat, const FatGeometry& g, uint32_t n) {
  // The bytes begin at entry 0 of this copy, so with no offset and no reserved sectors, copy 0
  // starts at byte 0 and FatEntryOf can decode it as it stands.
  FatGeometry at = g;
  at.Offset = 0;
  at.ReservedSectors = 0;
  return FatEntryOf(fat, at, 0, n);
}

}  // namespace

void ExpectNoCrossLinks(const std::vector<uint8_t>& bytes) { ExpectNoCrossLinks(MemoryBlockDevice(bytes)); }

std::vector<FatEntry> AllEntries(const MemoryBlockDevice& image) {
  std::vector<FatEntry> all;
  std::unique_ptr<FatVolume> volume = FatVolume::Mount(image.Snapshot(), 0);
  if (volume == nullptr) return all;
  // Cluster 0 stands for the root. The directories still to be read are kept on this stack, so the
  // depth of the tree costs no recursion.
  std::vector<uint32_t> pending = {0};
  while (!pending.empty()) {
    const uint32_t dir = pending.back();
    pending.pop_back();
    std::vector<FatEntry> entries;
    volume->ReadDirectory(dir, entries);
    for (FatEntry& e : entries) {
      // Following "." or ".." would lead back to a directory already read, and the walk would not
      // end.
      if (e.Raw[0] == '.' || e.IsLabel()) continue;
      // Taken before the entry is moved into the result. A directory with first cluster 0 is
      // listed but not entered, since 0 would read the root again.
      const uint32_t first = e.FirstCluster(volume->Geometry().Type);
      if (e.IsDirectory() && first != 0) pending.push_back(first);
      all.push_back(std::move(e));
    }
  }
  return all;
}

void ExpectNoCrossLinks(const MemoryBlockDevice& image) {
  std::unique_ptr<FatVolume> volume = FatVolume::Mount(image.Snapshot(), 0);
  ASSERT_NE(volume, nullptr);
  const FatGeometry& g = volume->Geometry();
  std::vector<uint32_t> starts;
  for (const FatEntry& e : AllEntries(image)) {
    // An entry with first cluster 0, such as an empty file, has no chain to follow.
    if (e.FirstCluster(g.Type) != 0) starts.push_back(e.FirstCluster(g.Type));
  }
  const std::vector<std::vector<uint8_t>> fats = FatCopies(image, g);
  for (uint32_t copy = 0; copy < g.FatCount; ++copy) {
    // Counted afresh for each copy, because the same chain normally stands in all of them.
    std::map<uint32_t, int> owners;
    for (uint32_t first : starts) {
      uint32_t c = first;
      // A chain cannot have more than ClusterCount different clusters, so this limit ends the walk
      // of a chain that loops.
      for (uint32_t steps = 0; steps <= g.ClusterCount; ++steps) {
        // These two end the whole check, as a number out of range has no entry to look up; the
        // expectations below only record a failure and go on.
        ASSERT_GE(c, 2u);
        ASSERT_LE(c, g.MaxCluster());
        // A chain that returns to one of its own clusters also raises the count to 2, and so is
        // reported as shared.
        EXPECT_EQ(++owners[c], 1) << "cluster " << c << " shared, FAT copy " << copy;
        const uint32_t next = FatCopyEntry(fats[copy], g, c);
        EXPECT_NE(next, 0u) << "live chain through free cluster " << c << ", FAT copy " << copy;
        if (next == 0 || volume->IsEndOfChain(next)) break;
        c = next;
      }
    }
  }
}

// Offset of the first directory entry with this 11-byte name.
size_t EntryOffset(const std::vector<uint8_t>& bytes, const std::string& name11) {
  // Searches all the bytes, not just directories, so the first match may be any place that holds
  // the name. The name is in its stored form, padded and without a dot ("README  TXT"). Without a
  // match the result is bytes.size(), which must not be used as an index.
  return static_cast<size_t>(std::search(bytes.begin(), bytes.end(), name11.begin(), name11.end()) - bytes.begin());
}

FatGeometry GeometryOf(const std::vector<uint8_t>& image) {
  std::unique_ptr<FatVolume> volume = FatVolume::Mount(std::make_unique<MemoryBlockDevice>(image), 0);
  // An ASSERT cannot be used in a function that returns a value, so a failed mount is recorded and
  // an empty geometry returned.
  EXPECT_NE(volume, nullptr);
  return volume == nullptr ? FatGeometry{} : volume->Geometry();
}

void PutFatEntry(std::vector<uint8_t>& b, const FatGeometry& g, uint32_t copy, uint32_t n, uint32_t v) {
  // Must place the copy just as FatEntryOf does, or tests would read back other entries than they
  // set.
  const size_t base = g.Offset + (size_t{g.ReservedSectors} + size_t{copy} * g.FatSectors) * g.BytesPerSector;
  switch (g.Type) {
    case FatType::Fat12: {
      const size_t at = base + n + n / 2;
      if ((n & 1) != 0) {
        // An odd entry shares its first byte with the entry before, whose four bits are kept.
        // Setting entry 3 to 0xABC puts C in the high half of byte 4 and AB in byte 5.
        b[at] = static_cast<uint8_t>((b[at] & 0x0F) | ((v << 4) & 0xF0));
        b[at + 1] = static_cast<uint8_t>(v >> 4);
      } else {
        b[at] = static_cast<uint8_t>(v);
        // An even entry shares its second byte with the entry after. Setting entry 2 to 0xABC puts
        // BC in byte 3 and A in the low half of byte 4.
        b[at + 1] = static_cast<uint8_t>((b[at + 1] & 0xF0) | ((v >> 8) & 0x0F));
      }
      break;
    }
    case FatType::Fat16:
      b[base + 2 * size_t{n}] = static_cast<uint8_t>(v);
      b[base + 2 * size_t{n} + 1] = static_cast<uint8_t>(v >> 8);
      break;
    case FatType::Fat32:
      // Writes all 32 bits of v, including the top four that FatEntryOf masks out.
      for (int i = 0; i < 4; ++i) b[base + 4 * size_t{n} + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
      break;
  }
}

void PutLink(std::vector<uint8_t>& b, const FatGeometry& g, uint32_t n, uint32_t v) {
  // Keeps the copies alike in this entry; a test that wants them to differ calls PutFatEntry for
  // one copy.
  for (uint32_t copy = 0; copy < g.FatCount; ++copy) PutFatEntry(b, g, copy, n, v);
}

// The label's entry in the root (not its copy in the boot sector).
size_t LabelEntryOffset(const std::vector<uint8_t>& b) {
  const std::string name = "FIXTURE    ";
  for (auto it = b.begin(); (it = std::search(it, b.end(), name.begin(), name.end())) != b.end(); ++it) {
    // Byte 11 of a directory entry holds its attributes, and 0x08 alone marks a volume label. In
    // the boot sector the label is followed by text instead, so the search goes on from the next
    // byte.
    if (it[11] == 0x08) return static_cast<size_t>(it - b.begin());
  }
  return b.size();
}

uint32_t FirstClusterOf(const std::vector<uint8_t>& b, const std::string& name11) {
  const size_t at = EntryOffset(b, name11);
  // The low half of the cluster number is at byte 26 of the entry, the high half at byte 20: 2 and
  // 1 give 0x10002. The name must be present, or the reads start at the end of b.
  return Le(b, at + 26, 2) | Le(b, at + 20, 2) << 16;
}

std::vector<uint32_t> ChainOf(const std::vector<uint8_t>& b, const FatGeometry& g, uint32_t first) {
  std::vector<uint32_t> chain;
  // The range test ends the chain at a free entry and at an end mark alike. A looping chain stops
  // once it has ClusterCount + 1 items, more than a sound chain can have.
  for (uint32_t c = first; c >= 2 && c <= g.MaxCluster() && chain.size() <= g.ClusterCount;) {
    chain.push_back(c);
    // Follows the first FAT copy only.
    c = FatEntryOf(b, g, 0, c);
  }
  return chain;
}

// Every finding of fsck.fat -n that an interrupted erase may leave.
bool HarmlessAfterInterruption(const std::string& fsck, const std::string& path) {
  std::istringstream in(fsck);
  for (std::string line; std::getline(in, line);) {
    // Indented lines give details of the finding above them, which is judged by its own line.
    if (line.empty() || line[0] == ' ') continue;
    static const char* const allowed[] = {"fsck.fat ", "Reclaimed ", "Orphaned long file name part",
                                          "Free cluster summary uninitialized", "FATs differ but appear to be intact",
                                          "Leaving filesystem unchanged."};
    // The closing summary begins with the image's name, so `path` must be the name as the output
    // shows it: "IMG" for output from FsckDevice.
    if (line.rfind(path + ":", 0) == 0) continue;
    // Compares the start of the line only, as counts and names may follow. One line that matches
    // nothing here decides the answer.
    if (std::none_of(std::begin(allowed), std::end(allowed),
                     [&](const char* a) { return line.rfind(a, 0) == 0; })) {
      return false;
    }
  }
  return true;
}

void ExpectFatsDifferOnlyInFreedEntries(const std::vector<uint8_t>& bytes) {
  ExpectFatsDifferOnlyInFreedEntries(MemoryBlockDevice(bytes));
}

void ExpectFatsDifferOnlyInFreedEntries(const MemoryBlockDevice& image) {
  std::unique_ptr<FatVolume> volume = FatVolume::Mount(image.Snapshot(), 0);
  ASSERT_NE(volume, nullptr);
  const FatGeometry g = volume->Geometry();
  if (g.FatCount < 2) return;
  const std::vector<std::vector<uint8_t>> fats = FatCopies(image, g);
  // Entries 0 and 1 describe no cluster, so the comparison starts at 2.
  for (uint32_t n = 2; n <= g.MaxCluster(); ++n) {
    const uint32_t a = FatCopyEntry(fats[0], g, n), b = FatCopyEntry(fats[1], g, n);
    // 5 and 0 pass, as one copy has freed the entry; 5 and 7 fail, as both hold it with different
    // links.
    ASSERT_TRUE(a == b || a == 0 || b == 0) << "cluster " << n << ": " << a << " and " << b;
  }
}

int FsckBytes(const std::vector<uint8_t>& bytes, std::string& output) {
  return FsckDevice(MemoryBlockDevice(bytes), output);
}

int FsckDevice(const MemoryBlockDevice& image, std::string& output) {
  const std::string path = NewScratchDir() + "/check.img";
  image.WriteFile(path);
  const int rc = Fsck(path, output);
  // Ends because "IMG" does not contain the path, so each round leaves one occurrence fewer.
  for (size_t at; (at = output.find(path)) != std::string::npos;) output.replace(at, path.size(), "IMG");
  return rc;
}

}  // namespace delvo::testing
