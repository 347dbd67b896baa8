// The listing line: one line per listed entry, with the counters it keeps.
#pragma once

#include <string>

#include "listing/state.h"

namespace delvo {

// Appends the size column (9 wide) to `line`, adds the size to Bytes and
// leaves the five attribute letters in As. For entries that are not directories.
void Do_Attr(RunState& st, const SearchRec& S, std::string& line);

// Appends the date and time columns: month/day/year, then the 24-hour time.
void Time_Date(const DateTime& T, std::string& line);

// Writes the listing line of S, found in PathName (already in the chosen
// case), to Out: tag, name, size and letters or the directory marker, date,
// time, `gap` blanks and the directory. Adds 1 to N (and to Break while
// paging). T must hold the entry's time.
void WriteListingLine(RunState& st, const SearchRec& S, const std::string& PathName, int gap = 2);

// Appends `text` right-aligned in `width` characters; a longer text is
// written whole.
void AppendRight(std::string& line, std::string_view text, size_t width);

}  // namespace delvo
