// The host facts the portable drive table and file services ask for (Linux).
#pragma once

#include "dos/drive_table.h"

namespace delvo {

// POSIX paths ("/" between components, ":" between PATH directories),
// realpath, stat, and the drives on host directories and image files. One
// object for the whole process.
const DriveHost& LinuxHost();

}  // namespace delvo
