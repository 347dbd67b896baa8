// The listing for programs (--print0, --json): the walks and the selection
// of a listing run, no screen, one record per entry on standard output.
#pragma once

#include <string>

#include "listing/state.h"
#include "walks/search.h"

namespace delvo {

// Ends the run with 87 (invalid parameter) and one line on standard error
// when a listing for programs is asked for in a way it cannot be: its word
// as the file specification, both words, or a switch that needs a screen
// or a file (/D, /DY, /B, /L), from the command line or DELVO.
void RefuseForPrograms(const RunState& st);

// The root of a walk of a listing for programs, as the absolute DOS path of
// its stored names ("t:\Src\", the letter in the chosen case): the records
// name every entry by it. In
// any other run, and for a root that names no directory that opens (the
// walk finds nothing there), `root` itself.
std::string StoredRoot(RunState& st, const std::string& root);

// The mask pass of a listing for programs: a record for each entry the
// walk accepted, "." and ".." left out (they are the directory and its
// parent, not entries: a program handed "dir/.." would act above the
// searched tree). A walk's paths keep their stored case in such a run.
class ProgramListingPass final : public MaskPass {
 public:
  bool TakesDirectories(const RunState& st) const override;
  void Take(RunState& st, const SearchRec& S, const std::string& PathName, const EntryFacts& facts) override;

 private:
  // Makes the path and host prefixes of the directory PathName.
  void EnterDirectory(RunState& st, const std::string& PathName);

  std::string dir_;  // the PathName that the prefixes below are for
  std::string path_;  // the DOS path: the directory's, then the entry's
  std::string host_;  // the same on the host; empty on an image drive
  size_t pathDir_ = 0;
  size_t hostDir_ = 0;
  std::string line_;  // one record buffer for the whole run
};

}  // namespace delvo
