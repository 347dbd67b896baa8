// The boot sector read and checked: the volume's layout, or no volume.
#include "fat/fat_geometry.h"

#include <algorithm>

#include "fat/little_endian.h"

namespace delvo {

uint64_t FatBytesFor(FatType type, uint64_t entries) {
  if (entries == 0) return 0;
  switch (type) {
    case FatType::Fat12:
      return (entries - 1) + (entries - 1) / 2 + 2;
    case FatType::Fat16:
      return 2 * entries;
    case FatType::Fat32:
      return 4 * entries;
  }
  return 0;
}

bool ParseBootSector(const uint8_t* s, uint64_t available, FatGeometry& g) {
  if (s[0] != 0xEB && s[0] != 0xE9) return false;
  const uint32_t bps = Le16(s + 11);
  if (bps != 512 && bps != 1024 && bps != 2048 && bps != 4096) return false;
  const uint32_t spc = s[13];
  if (spc == 0 || (spc & (spc - 1)) != 0) return false;
  const uint32_t reserved = Le16(s + 14);
  const uint32_t fats = s[16];
  const uint32_t rootEntries = Le16(s + 17);
  const uint8_t media = s[21];
  if (reserved == 0 || fats == 0 || (media != 0xF0 && media < 0xF8)) return false;
  const uint32_t fat16Size = Le16(s + 22);
  const uint32_t total = Le16(s + 19) != 0 ? Le16(s + 19) : Le32(s + 32);
  const uint32_t fatSize = fat16Size != 0 ? fat16Size : Le32(s + 36);
  if (total == 0 || fatSize == 0) return false;
  const uint64_t rootSectors = (uint64_t{rootEntries} * 32 + bps - 1) / bps;
  const uint64_t firstData = reserved + uint64_t{fats} * fatSize + rootSectors;
  if (firstData >= total) return false;
  const uint64_t clusters = (total - firstData) / spc;
  if (clusters == 0 || clusters > 0x0FFFFFF4) return false;

  FatGeometry out;
  out.Type = clusters < 4085 ? FatType::Fat12 : clusters < 65525 ? FatType::Fat16 : FatType::Fat32;
  out.BytesPerSector = bps;
  out.SectorsPerCluster = spc;
  out.ReservedSectors = reserved;
  out.FatCount = fats;
  out.FatSectors = fatSize;
  out.RootEntries = rootEntries;
  out.RootSector = static_cast<uint32_t>(reserved + uint64_t{fats} * fatSize);
  out.RootSectors = static_cast<uint32_t>(rootSectors);
  out.FirstDataSector = static_cast<uint32_t>(firstData);
  out.TotalSectors = total;
  out.ClusterCount = static_cast<uint32_t>(clusters);
  if (out.Type == FatType::Fat32) {
    // The cluster count decides the type; a BPB of the other kind is corrupt.
    if (fat16Size != 0 || rootEntries != 0) return false;
    out.RootCluster = Le32(s + 44);
    if (out.RootCluster < 2 || out.RootCluster > out.MaxCluster()) return false;
    const uint16_t extFlags = Le16(s + 40);
    out.Mirrored = (extFlags & 0x80) == 0;
    out.ActiveFat = out.Mirrored ? 0 : (extFlags & 0x0F);
    if (out.ActiveFat >= fats) return false;
    const uint32_t fsInfo = Le16(s + 48);
    out.FsInfoSector = fsInfo >= 1 && fsInfo < reserved ? fsInfo : 0;
  } else if (rootEntries == 0 || fat16Size == 0) {
    return false;
  }
  if (uint64_t{fatSize} * bps < FatBytesFor(out.Type, uint64_t{out.MaxCluster()} + 1)) return false;
  // The tables must be on the device.
  if (firstData * bps > available) return false;
  // Clusters past the device's end hold no data: the volume is cut to those
  // that fit, so that a boot sector claiming more costs nothing and a chain
  // into them leaves the volume. The type still follows the claimed count.
  const uint64_t fit = (available - firstData * bps) / (uint64_t{spc} * bps);
  if (fit < out.ClusterCount) out.ClusterCount = static_cast<uint32_t>(fit);
  if (out.Type == FatType::Fat32 && out.RootCluster > out.MaxCluster()) return false;
  out.Offset = g.Offset;
  out.End = g.Offset + std::min<uint64_t>(available, uint64_t{total} * bps);
  g = out;
  return true;
}

}  // namespace delvo
