// What a run does with each entry a walk accepted.
#include "run/mask_pass.h"

#include "delete/delete_file.h"
#include "listing/line.h"
#include "listing/paging.h"

namespace delvo {

// Both passes write an accepted entry's listing line first; only then may the listing pass pause
// or the deleting pass call DeleteFile.
bool ListingPass::TakesDirectories(const RunState& st) const { return st.Opt.CheckDir; }

// PageBreak stays false when /B is joined by /L or a delete switch.
void ListingPass::Take(RunState& st, const SearchRec& S, const std::string& PathName, const EntryFacts& facts) {
  WriteListingLine(st, S, facts, PathName, 2, line_);
  if (st.Opt.PageBreak) PauseScreen(st);
}

bool DeletingPass::TakesDirectories(const RunState& st) const { return pathWalks_ || st.Opt.CheckDir; }

// Respond is fresh for each entry, so no answer carries over; directories skip the IsOwnFile
// check.
void DeletingPass::Take(RunState& st, const SearchRec& S, const std::string& PathName, const EntryFacts& facts) {
  WriteListingLine(st, S, facts, PathName, pathWalks_ ? 3 : 2, line_);
  char Respond = 'N';
  if ((S.Attr & Directory) == 0 && !IsOwnFile(st, S)) DeleteFile(st, S, facts.T, PathName, Respond, line_);
}

}  // namespace delvo
