// The walks: a whole tree, or one PATH directory. What the mask pass does
// with each entry it accepted is the caller's MaskPass.
#pragma once

#include <string>

#include "listing/entry.h"
#include "listing/state.h"

namespace delvo {

// What a walk does with the entries of its mask pass that AcceptEntry let
// through: list them and pause, or list them and offer them for deletion.
class MaskPass {
 public:
  virtual ~MaskPass() = default;
  // True when matching directories are let through too (outside /K).
  virtual bool TakesDirectories(const RunState& st) const = 0;
  // Entry S of PathName (in the chosen case), in walk order, with what its
  // acceptance found.
  virtual void Take(RunState& st, const SearchRec& S, const std::string& PathName, const EntryFacts& facts) = 0;
};

// Hands the matches of Mask in PathName and every directory below it to
// `pass`, deepest first; shows each directory as the progress display,
// before those below it.
void Search(RunState& st, const std::string& PathName, MaskPass& pass);

// Hands the matches of Mask in the one directory PathName to `pass`.
void Search_Path(RunState& st, std::string PathName, MaskPass& pass);

}  // namespace delvo
