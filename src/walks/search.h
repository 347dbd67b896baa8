// The listing walks: a whole tree, or one PATH directory.
#pragma once

#include <memory>
#include <string>

#include "listing/state.h"
#include "dos/drive.h"

namespace delvo {

// Lists the matches of Mask in PathName and every directory below it,
// deepest first; shows each directory as the progress display.
void Search(RunState& st, const std::string& PathName);

// The same, for a directory already open (a subdirectory found by the walk).
void Search(RunState& st, std::string PathName, DirectoryHandle* dir);

// Lists the matches of Mask in the one directory PathName.
void Search_Path(RunState& st, std::string PathName);

}  // namespace delvo
