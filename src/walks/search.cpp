// The two walks, once each. Tree walk: subdirectories first (pre-order
// progress), then the matches (post-order mask pass).
#include "walks/search.h"

#include <memory>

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

void SearchTree(RunState& st, std::string PathName, DirectoryHandle* dir, MaskPass& pass) {
  ApplyCase(st, PathName);
  ShowProgress(st, PathName);

  SearchRec S;
  for (int DosError = FindFirstType(dir, "*.*", S); DosError == 0; DosError = FindNext(S)) {
    if (S.Name[0] == '.' && (S.Name == "." || S.Name == "..")) continue;
    if ((S.Attr & Directory) == 0) continue;
    // The subdirectory is opened from this very entry, so that of two
    // names differing only in case each is walked once.
    std::unique_ptr<DirectoryHandle> sub = dir->OpenSub(S.Index);
    if (sub == nullptr) {
      NoteUnopened(st, PathName + S.Name + "\\", *dir);
      continue;
    }
    SearchTree(st, PathName + S.Name + "\\", sub.get(), pass);
  }

  RunMaskPass(st, PathName, dir, pass);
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
