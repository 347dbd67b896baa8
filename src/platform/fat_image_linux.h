// FAT disk-image files as drives (Linux): the block device over an image file.
#pragma once

#include <memory>
#include <string>

#include "platform/drive.h"
#include "platform/fat_block_device.h"

namespace delvo {

// Opens an image file read-only as a block device; null when it is not a
// regular file that can be opened. MakeWritable reopens it for writing and
// takes an exclusive lock (flock and an open-file-description lock over the
// whole file); AccessDenied when another process holds either, and then
// Refusal() says HeldElsewhere.
std::unique_ptr<BlockDevice> OpenImageDevice(const std::string& path);

// A drive for a table target that names an image file, "disk.img" or
// "disk.img@N" with N from 1 to 4 for that MBR partition; null when the
// target is no such file or holds no sane FAT volume.
std::unique_ptr<Drive> MakeFatImageDrive(const std::string& target);

}  // namespace delvo
