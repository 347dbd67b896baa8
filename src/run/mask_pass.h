// The two mask passes a run chooses between: list and pause, or list and
// offer for deletion.
#pragma once

#include <string>

#include "listing/state.h"
#include "walks/search.h"

namespace delvo {

// The listing run's pass: the listing line, then the page pause with /B.
class ListingPass final : public MaskPass {
 public:
  bool TakesDirectories(const RunState& st) const override;
  void Take(RunState& st, const SearchRec& S, const std::string& PathName, const EntryFacts& facts) override;

 private:
  std::string line_;  // one line buffer for the whole run
};

// The deleting run's pass: the listing line, then DeleteFile for each file
// that is not one of the run's own. Directories are listed (with /F) but
// never offered. In the PATH walks matching directories are listed always,
// and every line has three blanks before the directory.
class DeletingPass final : public MaskPass {
 public:
  explicit DeletingPass(bool pathWalks) : pathWalks_(pathWalks) {}
  bool TakesDirectories(const RunState& st) const override;
  void Take(RunState& st, const SearchRec& S, const std::string& PathName, const EntryFacts& facts) override;

 private:
  bool pathWalks_;
  std::string line_;
};

}  // namespace delvo
