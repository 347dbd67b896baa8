// The FAT image drives of one drive table: one device per image file, one
// volume per partition, however many entries name them.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "dos/block_device.h"
#include "dos/drive_table.h"

namespace delvo {

// Opens an image file read-only as a block device whose Identity() tells
// the file; null when it cannot be opened.
using ImageOpener = std::function<std::unique_ptr<BlockDevice>(const std::string& path)>;

// The image drives of one table over the host's opener. Two entries that
// reach the same file (its identity, whatever the path) share its device,
// and so its lock; two that reach the same partition share its volume. A
// partition that overlaps another one already named is refused.
std::unique_ptr<ImageDrives> MakeImageDrives(ImageOpener open);

}  // namespace delvo
