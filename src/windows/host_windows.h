// The host facts the portable drive table and file services ask for (Windows).
#pragma once

#include <string>

#include "dos/drive_table.h"

namespace delvo {

// Windows paths ("\" between components, ";" between PATH directories),
// full paths, attributes, and the drives on host directories and image
// files; its default table is the real drives. One object for the process.
const DriveHost& WindowsHost();

// The drive table of a run: the real drives (`real`, DELVO_DRIVES form) with
// the entries of `delvoDrives` on top, a letter given there replacing the
// real drive of that letter; in letter order, entries that name no letter
// last (their report names them as written).
std::string MergeDriveTables(const std::string& real, const std::string& delvoDrives);

}  // namespace delvo
