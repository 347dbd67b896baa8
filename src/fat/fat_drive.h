// Drives on FAT12/16/32 volumes, over any block device.
#pragma once

#include <memory>
#include <string>

#include "dos/drive.h"
#include "dos/block_device.h"

namespace delvo {

class FatVolume;

// A drive on the FAT volume of the device: partition 0 is a raw volume or
// the disk's first FAT partition, N partition N (see FatVolume::Mount). Null
// when no sane FAT volume is there. The drive reads only, until
// PrepareForWriting has been called and its root is opened: then it takes
// the device exclusively, and a failure to do so ends the run with its
// error number (AccessDenied when another program holds the image). Its
// erases wait in batches until FinishDeleting.
std::unique_ptr<Drive> MakeFatDrive(std::shared_ptr<BlockDevice> device, int partition);
// A drive on a mounted volume; several drives may share one (one image
// under two letters), each erase then seen by all of them.
std::unique_ptr<Drive> MakeFatDrive(std::shared_ptr<FatVolume> volume);

// The name a short entry shows: base, "." and extension, trailing blanks
// dropped, a first byte 05 read as E5, bytes above 127 as code page 437 in
// UTF-8; control bytes are kept as stored. False for a name no path can
// carry (empty, a NUL, "\").
bool ShortNameText(const uint8_t* raw11, std::string& name);

}  // namespace delvo
