// The delete question for one listed file, and the erase.
#pragma once

#include <string>

#include "listing/state.h"

namespace delvo {

// Asks "DELETE (Y/N/Esc)? " (prompt mode) or takes yes (no-prompt mode);
// a read-only file answered yes is asked once more. A file answered yes
// loses its attributes, is erased and is counted in Total and DelBytes.
// Esc ends the run. The erase acts on the entry S itself (its stored name
// in its own directory). A failed erase ends the run with its number.
void DeleteFile(RunState& st, const SearchRec& S, const std::string& PathName, char& Respond);

// The console echo line of the log mode: name, size, day/month/year, time, directory.
std::string EchoLine(const SearchRec& S, const DateTime& T, const std::string& PathName, bool upper);

}  // namespace delvo
