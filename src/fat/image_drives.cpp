// Image files and their volumes, each opened once per drive table.
#include "fat/image_drives.h"

#include <memory>
#include <vector>

#include "fat/fat_drive.h"
#include "fat/fat_volume.h"
#include "fat/partition_table.h"

namespace delvo {

namespace {

// Turns an image name and a partition number into a drive, sharing open devices and mounted
// volumes between calls. Make gets the disk from Open, lets FindVolume choose the byte range, then
// reuses the volume mounted at that offset or mounts a new one. Disks and their volumes stay in
// the table for its whole life, so each later call is compared with what earlier ones mounted.
class FatImageDrives final : public ImageDrives {
 public:
  explicit FatImageDrives(ImageOpener open) : open_(std::move(open)) {}

  ImageDrive Make(const std::string& file, int partition) override {
    ImageDrive out;
    Disk* disk = Open(file);
    if (disk == nullptr) return out;
    DiskPartition p;
    if (!FindVolume(*disk->Device, disk->Table, partition, p, out.Why)) return out;
    std::shared_ptr<FatVolume> volume;
    for (const Volume& v : disk->Volumes) {
      if (v.Offset == p.Offset) {
        volume = v.Mounted;
        // The loop goes on after a match, so the remaining volumes are still checked for overlap.
        continue;
      }
      // Two volumes over the same bytes would each write the other's tables.
      if (v.Offset < p.Offset + p.Size && p.Offset < v.Offset + v.Size) {
        out.Why = "it overlaps " + Named(v.Number) + ", which an entry before it names";
        return out;
      }
    }
    if (volume == nullptr) {
      volume = FatVolume::MountAt(disk->Device, p.Offset, p.Size);
      // A failed mount is not recorded, so it blocks no later partition and a later call tries
      // again.
      if (volume == nullptr) return out;
      disk->Volumes.push_back({p.Offset, p.Size, p.Number, volume});
    }
    out.Target = MakeFatDrive(volume);
    // The table's notices go out with the first drive made from this disk; a call that failed
    // earlier leaves them for the next one.
    if (!disk->Told) {
      disk->Told = true;
      if (!disk->Table.Notice.empty()) out.Notices.push_back(disk->Table.Notice);
      for (const std::string& damage : disk->Table.Damage) out.Notices.push_back(damage);
    }
    return out;
  }

 private:
  struct Volume {
    uint64_t Offset = 0;
    uint64_t Size = 0;
    int Number = 0;  // 0: the raw volume
    std::shared_ptr<FatVolume> Mounted;
  };
  struct Disk {
    std::shared_ptr<BlockDevice> Device;
    PartitionTable Table;
    std::vector<Volume> Volumes;
    bool Told = false;  // its notices are said
  };

  static std::string Named(int number) {
    return number == 0 ? std::string("the volume") : "partition " + std::to_string(number);
  }

  // The disk of an image file: the one already open when its identity is
  // known and the same.
  Disk* Open(const std::string& file) {
    // The file is opened even when its disk is already known, because only the device tells the
    // identity; on a match this second device is dropped.
    std::unique_ptr<BlockDevice> device = open_(file);
    if (device == nullptr) return nullptr;
    const FileId id = device->Identity();
    if (id.Known()) {
      for (const std::unique_ptr<Disk>& d : disks_) {
        if (d->Device->Identity() == id) return d.get();
      }
    }
    auto d = std::make_unique<Disk>();
    d->Table = ReadPartitionTable(*device);
    d->Device = std::move(device);
    disks_.push_back(std::move(d));
    return disks_.back().get();
  }

  ImageOpener open_;
  // Held by pointer, so that a Disk stays where it is when the vector grows.
  std::vector<std::unique_ptr<Disk>> disks_;
};

}  // namespace

std::unique_ptr<ImageDrives> MakeImageDrives(ImageOpener open) {
  return std::make_unique<FatImageDrives>(std::move(open));
}

}  // namespace delvo
