// The delete question for one listed file, and the erase.
#pragma once

#include <string>

#include "listing/state.h"

namespace delvo {

// Asks "DELETE (Y/N/Esc)? " (prompt mode) or takes yes (no-prompt mode);
// a read-only file answered yes is asked once more. A file answered yes is
// erased as it is (read-only or not) and counted in Total and DelBytes.
// Esc ends the run. The erase acts on the entry S itself, the very file that
// was listed; one that changed since ends the run with 2, and any failed
// erase ends it with its number, leaving the file as it was. With the log,
// the file's listing line is written out before the erase and its
// confirmation after it; T is the file's time, for the console's echo line.
// `Listed` is the entry's listing line as written (with its line end): when
// it did not reach the screen, the console shows it before a question.
void DeleteFile(RunState& st, const SearchRec& S, const DateTime& T, const std::string& PathName, char& Respond,
                std::string_view Listed = {});

// True for the run's own log file and standard output's file: they are
// listed but never offered, since erasing them would lose the very record
// of the run.
bool IsOwnFile(RunState& st, const SearchRec& S);

// The console echo line of the log mode: name, size, day/month/year, time, directory.
std::string EchoLine(const SearchRec& S, const DateTime& T, const std::string& PathName, bool upper);

}  // namespace delvo
