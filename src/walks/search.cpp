// Tree walk: subdirectories first (pre-order progress), then the matches
// (post-order listing).
#include "walks/search.h"

#include "listing/entry.h"
#include "listing/line.h"
#include "listing/paging.h"
#include "dos/find.h"

namespace delvo {

namespace {

void MaskPass(RunState& st, const std::string& PathName, DirectoryHandle* dir) {
  SearchRec S;
  for (int DosError = FindFirst(dir, st.Mask, AnyFile, S); DosError == 0; DosError = FindNext(S)) {
    if (!AcceptEntry(st, S, PathName, st.CheckDir)) continue;
    WriteListingLine(st, S, PathName);
    if (st.PageBreak) PauseScreen(st);
  }
  NoteUnseen(st, PathName, dir);
}

}  // namespace

void Search(RunState& st, const std::string& PathName) {
  std::unique_ptr<DirectoryHandle> dir = st.Files.OpenDirectory(PathName);
  Search(st, PathName, dir.get());
}

void Search(RunState& st, std::string PathName, DirectoryHandle* dir) {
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
    Search(st, PathName + S.Name + "\\", sub.get());
  }

  MaskPass(st, PathName, dir);
}

void Search_Path(RunState& st, std::string PathName) {
  // Resolved as written in PATH, before the case change, so that of two
  // spellings the exact one is searched.
  std::unique_ptr<DirectoryHandle> dir = st.Files.OpenDirectory(PathName);
  ApplyCase(st, PathName);
  ShowProgress(st, PathName);
  MaskPass(st, PathName, dir.get());
}

}  // namespace delvo
