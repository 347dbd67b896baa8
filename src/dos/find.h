// FindFirst and FindNext over an open directory.
#pragma once

#include <string_view>

#include "dos/dos_types.h"
#include "dos/drive.h"

namespace delvo {

// Starts an enumeration of `dir` for the names that match `mask`, and
// fills S with the first. Answers the DosError: 0 when S holds an entry,
// 18 when there is none, 3 when `dir` is null. The attribute mask is
// always AnyFile here: every entry is returned.
int FindFirst(DirectoryHandle* dir, std::string_view mask, uint8_t attr, SearchRec& S);

// The same for the subdirectory pass: only the entries that are
// directories, as the directory read itself tells (no lookup); S gets the
// name and, of the attributes, the Directory bit.
int FindFirstType(DirectoryHandle* dir, std::string_view mask, SearchRec& S);

// The next entry of the enumeration in S; the same answers as FindFirst.
int FindNext(SearchRec& S);

}  // namespace delvo
