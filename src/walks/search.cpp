// The two walks, once each. Tree walk: subdirectories first (pre-order
// progress), then the matches (post-order mask pass).
#include "walks/search.h"

#include <memory>
#include <vector>

#include "dos/file_services.h"
#include "dos/find.h"

namespace delvo {

namespace {

void RunMaskPass(RunState& st, const std::string& PathName, DirectoryHandle* dir, MaskPass& pass) {
  const bool directories = pass.TakesDirectories(st);
  SearchRec S;
  for (int DosError = FindFirst(dir, st.Mask, AnyFile, S); DosError == 0; DosError = FindNext(S)) {
    if (const std::optional<EntryFacts> facts = AcceptEntry(st, S, PathName, directories)) {
      pass.Take(st, S, PathName, *facts);
    }
  }
  NoteUnseen(st, PathName, dir);
}

// One directory of a tree walk under way: its handle, where its subdirectory
// pass stands, and where its part of the walk's path ends.
struct Level {
  std::unique_ptr<DirectoryHandle> Owned;  // null for the start, which the caller holds
  DirectoryHandle* Dir = nullptr;
  SearchRec S;
  int DosError = 0;
  size_t PathEnd = 0;
  bool Entered = false;  // S is a subdirectory whose walk has been done
};

// The levels of a walk, from the start down to the directory being walked;
// the deepest goes first, however the walk ends.
class Levels {
 public:
  Levels() = default;
  ~Levels() {
    while (!levels_.empty()) levels_.pop_back();
  }
  Levels(const Levels&) = delete;
  Levels& operator=(const Levels&) = delete;
  std::vector<Level>& operator*() { return levels_; }

 private:
  std::vector<Level> levels_;
};

bool IsSubdirectory(const SearchRec& S) {
  if (S.Name[0] == '.' && (S.Name == "." || S.Name == "..")) return false;
  return (S.Attr & Directory) != 0;
}

// The walk of `start` and all below it. One path is kept for the whole walk
// and one level per directory on the way down, so that what the walk holds
// grows with the depth, not with its square, and no depth exhausts a stack.
void SearchTree(RunState& st, std::string PathName, DirectoryHandle* start, MaskPass& pass) {
  ApplyCase(st, PathName);
  Levels holder;
  std::vector<Level>& levels = *holder;
  const auto enter = [&](std::unique_ptr<DirectoryHandle> owned, DirectoryHandle* dir) {
    ShowProgress(st, PathName);
    Level& level = levels.emplace_back();
    level.Owned = std::move(owned);
    level.Dir = dir;
    level.PathEnd = PathName.size();
    level.DosError = FindFirstType(dir, "*.*", level.S);
  };
  enter(nullptr, start);
  while (!levels.empty()) {
    Level& level = levels.back();
    if (level.Entered) {
      level.Entered = false;
      level.DosError = FindNext(level.S);
    }
    std::unique_ptr<DirectoryHandle> sub;
    for (; level.DosError == 0; level.DosError = FindNext(level.S)) {
      if (!IsSubdirectory(level.S)) continue;
      // The subdirectory is opened from this very entry, so that of two
      // names differing only in case each is walked once.
      sub = level.Dir->OpenSub(level.S.Index);
      std::string part = level.S.Name;
      ApplyCase(st, part);
      PathName.resize(level.PathEnd);
      PathName += part;
      PathName += '\\';
      if (sub != nullptr) break;
      NoteUnopened(st, PathName, *level.Dir);
    }
    if (sub != nullptr) {
      level.Entered = true;
      DirectoryHandle* dir = sub.get();
      enter(std::move(sub), dir);
      continue;
    }
    PathName.resize(level.PathEnd);
    RunMaskPass(st, PathName, level.Dir, pass);
    levels.pop_back();
  }
}

// Opens a walk's starting directory. One that is there but cannot be read
// (or whose way there cannot be) is said; one that is not there is not: the
// run has ended before a tree walk of a missing start, and PATH often names
// missing directories.
std::unique_ptr<DirectoryHandle> OpenStart(RunState& st, const std::string& PathName) {
  DirectoryLookup how = DirectoryLookup::Found;
  int error = 0;
  std::unique_ptr<DirectoryHandle> dir = st.Files.OpenDirectory(PathName, how, error);
  if (how == DirectoryLookup::Unreadable || how == DirectoryLookup::CannotTell) NoteUnreadable(st, PathName, error);
  return dir;
}

}  // namespace

void Search(RunState& st, const std::string& PathName, MaskPass& pass) {
  std::unique_ptr<DirectoryHandle> dir = OpenStart(st, PathName);
  SearchTree(st, PathName, dir.get(), pass);
}

void Search_Path(RunState& st, std::string PathName, MaskPass& pass) {
  // Resolved as written in PATH, before the case change, so that of two
  // spellings the exact one is searched.
  std::unique_ptr<DirectoryHandle> dir = OpenStart(st, PathName);
  ApplyCase(st, PathName);
  ShowProgress(st, PathName);
  RunMaskPass(st, PathName, dir.get(), pass);
}

}  // namespace delvo
