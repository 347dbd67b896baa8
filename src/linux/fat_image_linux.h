// FAT disk-image files as drives (Linux): the block device over an image file.
#pragma once

#include <memory>
#include <string>

#include "dos/drive.h"
#include "dos/block_device.h"

namespace delvo {

// Opens an image file read-only as a block device; null when it is not a
// regular file that can be opened. MakeWritable reopens it for writing and
// takes an exclusive lock (flock and an open-file-description lock over the
// whole file); AccessDenied when another process holds either, and then
// Refusal() says HeldElsewhere.
std::unique_ptr<BlockDevice> OpenImageDevice(const std::string& path);

// A drive on the image file `file`, one that the host told a regular file
// (a FIFO would hold the open): the whole of it (`partition` 0) or MBR
// partition 1 to 4; null when it cannot be opened or holds no sane FAT
// volume there.
std::unique_ptr<Drive> MakeFatImageDrive(const std::string& file, int partition = 0);

}  // namespace delvo
