// Drives on FAT12/16/32 volumes, over any block device.
#pragma once

#include <memory>
#include <string>

#include "dos/drive.h"
#include "dos/block_device.h"

namespace delvo {

// A drive on the FAT volume of the device: partition 0 is a raw volume or
// the first FAT partition of an MBR, 1 to 4 that MBR entry. Null when no
// sane FAT volume is there. The drive reads only, until PrepareForWriting
// has been called and its root is opened: then it takes the device
// exclusively, and a failure to do so ends the run with its error number
// (AccessDenied when another program holds the image).
std::unique_ptr<Drive> MakeFatDrive(std::unique_ptr<BlockDevice> device, int partition);

// The name a short entry shows: base, "." and extension, trailing blanks
// dropped, a first byte 05 read as E5, bytes above 127 as code page 437 in
// UTF-8. False for a name no path can carry (empty, control bytes, "\").
bool ShortNameText(const uint8_t* raw11, std::string& name);

}  // namespace delvo
