// Drives on host directories (Linux).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "dos/drive.h"

namespace delvo {

// A drive whose root is a host directory, given as an absolute real path.
std::unique_ptr<Drive> MakeHostDrive(const std::string& hostRoot);

}  // namespace delvo
