// Drives on host directories (Windows).
#pragma once

#include <memory>
#include <string>

#include "dos/drive.h"

namespace delvo {

// A drive whose root is a host directory, given as a full path ("C:\",
// "Z:\tmp\tree", "\\server\share\dir").
std::unique_ptr<Drive> MakeHostDrive(const std::string& hostRoot);

// The path as the wide-character calls take it: "\\?\" in front, so that
// no length limit applies, and a "\" at the end.
std::wstring LongDirectoryPath(const std::string& fullPath);

}  // namespace delvo
