// The deleting walks: a whole tree, or one PATH directory.
#pragma once

#include <string>

#include "listing/state.h"
#include "dos/drive.h"

namespace delvo {

// Lists the matches in PathName and below, deepest first, and offers each
// listed file to DeleteFile. Directories are listed (with /F) but never offered.
void Search_Delete(RunState& st, const std::string& PathName);
void Search_Delete(RunState& st, std::string PathName, DirectoryHandle* dir);

// The same in the one directory PathName; matching directories are always
// listed, and every line has three blanks before the directory.
void Search_Delete_Path(RunState& st, std::string PathName);

}  // namespace delvo
