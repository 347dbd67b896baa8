// Deleting walks: the listing walks' order and filters, then the question.
#include "delete/search_delete.h"

#include <algorithm>

#include "delete/delete_file.h"
#include "listing/entry.h"
#include "listing/line.h"
#include "dos/find.h"

namespace delvo {

namespace {

// The run's own log file and standard output's file are listed but never
// offered: erasing them would lose the very record of the run.
bool IsOwnFile(RunState& st, const SearchRec& S) {
  const auto& own = st.Files.OwnFiles();
  if (own.empty()) return false;
  const FileId id = S.Dir->IdAt(S.Index);
  return id.Known() && std::find(own.begin(), own.end(), id) != own.end();
}

void DeletingMaskPass(RunState& st, const std::string& PathName, DirectoryHandle* dir, bool pathWalk) {
  SearchRec S;
  char Respond = 'N';
  for (int DosError = FindFirst(dir, st.Mask, AnyFile, S); DosError == 0; DosError = FindNext(S)) {
    if (!AcceptEntry(st, S, PathName, pathWalk || st.CheckDir)) continue;
    WriteListingLine(st, S, PathName, pathWalk ? 3 : 2);
    if ((S.Attr & Directory) == 0 && !IsOwnFile(st, S)) DeleteFile(st, S, PathName, Respond);
  }
  NoteUnseen(st, PathName, dir);
}

}  // namespace

void Search_Delete(RunState& st, const std::string& PathName) {
  std::unique_ptr<DirectoryHandle> dir = st.Files.OpenDirectory(PathName);
  Search_Delete(st, PathName, dir.get());
}

void Search_Delete(RunState& st, std::string PathName, DirectoryHandle* dir) {
  ApplyCase(st, PathName);
  ShowProgress(st, PathName);
  SearchRec S;
  for (int DosError = FindFirstType(dir, "*.*", S); DosError == 0; DosError = FindNext(S)) {
    if (S.Name == "." || S.Name == "..") continue;
    if ((S.Attr & Directory) == 0) continue;
    std::unique_ptr<DirectoryHandle> sub = dir->OpenSub(S.Index);
    if (sub == nullptr) {
      NoteUnopened(st, PathName + S.Name + "\\", *dir);
      continue;
    }
    Search_Delete(st, PathName + S.Name + "\\", sub.get());
  }
  DeletingMaskPass(st, PathName, dir, false);
}

void Search_Delete_Path(RunState& st, std::string PathName) {
  // Resolved as written in PATH, before the case change, so that of two
  // spellings the exact one is searched.
  std::unique_ptr<DirectoryHandle> dir = st.Files.OpenDirectory(PathName);
  ApplyCase(st, PathName);
  ShowProgress(st, PathName);
  DeletingMaskPass(st, PathName, dir.get(), true);
}

}  // namespace delvo
