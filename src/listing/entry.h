// The mask pass's decision on one entry, shared by every walk.
#pragma once

#include <optional>
#include <string>

#include "listing/state.h"
#include "dos/drive.h"

namespace delvo {

// What the mask pass found out about an entry it accepted.
struct EntryFacts {
  DateTime T;            // the entry's time, unpacked
  int16_t CompType = 0;  // with /K: 1 PKLITE, 2 LZEXE, 3 SQZ; else 0
};

// Keyboard poll, detection and filters for entry S in PathName, in the
// order the walks take them. Answers the entry's facts when it is to be
// listed, nothing when it is dropped. `listDirectories` lets matching
// directories through (outside compressed-executable mode).
std::optional<EntryFacts> AcceptEntry(RunState& st, const SearchRec& S, const std::string& PathName,
                                      bool listDirectories);

// The progress display of a walk: the path, the rest of the row cleared,
// CR; none in a listing for programs.
void ShowProgress(RunState& st, const std::string& PathName);

// Says on standard error what a walk could not see in the directory `dir` of
// PathName: a read that failed, and each name left out because it holds "\".
// Nothing for a null `dir`.
void NoteUnseen(RunState& st, const std::string& PathName, const DirectoryHandle* dir);

// Says why the subdirectory SubPath of `parent` could not be opened, when
// `parent` tells a reason.
void NoteUnopened(RunState& st, const std::string& SubPath, const DirectoryHandle& parent);

// Says that the directory Path could not be read, and why (nothing for 0).
void NoteUnreadable(RunState& st, const std::string& Path, int error);

// Converts a walk's own path copy to the chosen case; a listing for
// programs keeps it as it is.
void ApplyCase(const RunState& st, std::string& text);

}  // namespace delvo
