// FAT disk-image files as drives (Windows): the block device over an image file.
#pragma once

#include <memory>
#include <string>

#include "dos/block_device.h"
#include "dos/drive.h"

namespace delvo {

// Opens an image file read-only as a block device; null when it is not a
// file on a disk that can be opened. MakeWritable reopens it for writing,
// denying other writers, and takes an exclusive lock over the whole file;
// AccessDenied when another program holds it, and then Refusal() says
// HeldElsewhere.
std::unique_ptr<BlockDevice> OpenImageDevice(const std::string& path);

// A drive on the image file `file`: the whole of it (`partition` 0) or MBR
// partition 1 to 4; null when it cannot be opened or holds no sane FAT
// volume there.
std::unique_ptr<Drive> MakeFatImageDrive(const std::string& file, int partition = 0);

}  // namespace delvo
