// Erases whose directory writes wait, so that one sector of a directory is
// written once for the files in it that a run erases, and the "File
// Deleted" lines that must not show before those writes are on the disk.
#pragma once

#include <string>

#include "listing/state.h"

namespace delvo {

// Starts holding when the console can hold its lines (no terminal) and the
// run keeps no log (the log must name each erased file before the next is
// offered): from then on a drive may hold its erases back, and the console
// writes its held lines only after WriteHeldErases.
void HoldConfirmations(RunState& st);

// Erases the listed file S (in PathName) as DirectoryHandle::Erase does,
// held back where the drive can; erases held on another drive, or that
// this one cannot join, are written out first. The caller writes the
// file's confirmation next: it is held with the erase.
int EraseListed(RunState& st, const SearchRec& S, const std::string& PathName);

// Writes the held erases out. When one cannot be made, its confirmation and
// everything the console was given after it are dropped, and the run ends
// with a report that names that file: the ones before it are erased and
// said, the ones after it are left as they were.
void WriteHeldErases(RunState& st);

// The same at the end of the run, however it ends: the error number (0
// when all went well) and its report; then stops the holding.
int FinishHeldErases(RunState& st, std::string& report);

}  // namespace delvo
