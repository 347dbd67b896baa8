// Enumeration: names are matched first, and only a match is looked up.
#include "dos/find.h"

#include "dos/break_flag.h"
#include "dos/dos_error.h"
#include "dos/mask.h"

namespace delvo {

namespace {

int Advance(SearchRec& S, size_t from) {
  CheckBreak();
  DirectoryHandle* dir = S.Dir;
  const size_t count = dir->Count();
  for (size_t i = from; i < count; ++i) {
    const std::string_view name = dir->NameAt(i);
    if (!MatchesMask(name, S.Mask)) continue;
    if (S.TypeOnly) {
      // The subdirectory pass looks at directories only: other entries
      // are passed over without so much as a copy of their names.
      if (!dir->IsDirectoryAt(i)) continue;
      S.Index = i;
      S.Name = name;
      S.Attr = Directory;
      S.Time = 0;
      S.Size = 0;
      S.Regular = false;
      return 0;
    }
    S.Index = i;
    S.Name = name;
    if (dir->Stat(i, S)) return 0;
  }
  S.Index = count;
  return NoMoreFiles;
}

int Start(DirectoryHandle* dir, std::string_view mask, bool typeOnly, SearchRec& S) {
  S.Dir = dir;
  S.Mask = mask;
  S.TypeOnly = typeOnly;
  if (dir == nullptr) return PathNotFound;
  return Advance(S, 0);
}

}  // namespace

int FindFirst(DirectoryHandle* dir, std::string_view mask, uint8_t /*attr*/, SearchRec& S) {
  return Start(dir, mask, false, S);
}

int FindFirstType(DirectoryHandle* dir, std::string_view mask, SearchRec& S) {
  return Start(dir, mask, true, S);
}

int FindNext(SearchRec& S) {
  if (S.Dir == nullptr) return NoMoreFiles;
  return Advance(S, S.Index + 1);
}

}  // namespace delvo
