// The keyboard is polled for every mask-pass entry, also for those then dropped.
#include "listing/entry.h"

#include "listing/compress.h"
#include "listing/paging.h"
#include "dos/dos_error.h"
#include "dos/mask.h"
#include "utils/utils.h"

namespace delvo {

bool AcceptEntry(RunState& st, const SearchRec& S, const std::string& PathName, bool listDirectories) {
  if (!st.TestCompress) {
    CheckKeyPress(st, st.Ch);
    if (!listDirectories && (S.Attr & Directory)) return false;
  } else {
    if (!CheckForCompress(st, S, PathName, st.CompType)) return false;
    if (S.Attr & Directory) return false;
    CheckKeyPress(st, st.Ch);
  }
  UnpackTime(S.Time, st.T);
  if (S.Attr & VolumeID) return false;
  if (st.CheckArch && (S.Attr & Archive) == 0) return false;
  return true;
}

void ShowProgress(RunState& st, const std::string& PathName) {
  // One buffer for the whole run: a display per directory.
  static std::string shown;
  shown.clear();
  AppendShown(shown, PathName);
  st.Output.Progress(shown);
}

namespace {

// A path or name as a notice shows it: in the chosen case, controls as "?".
std::string Shown(const RunState& st, std::string text) {
  ApplyCase(st, text);
  return ShownText(text);
}

}  // namespace

void NoteUnseen(RunState& st, const std::string& PathName, const DirectoryHandle* dir) {
  if (dir == nullptr) return;
  if (const int err = dir->ReadError(); err != 0) st.Notice("cannot read " + Shown(st, PathName) + ": " + DosErrorText(err));
  for (const std::string& name : dir->LeftOut()) {
    st.Notice("left out " + Shown(st, PathName + name) + ": the name holds \\");
  }
}

void NoteUnopened(RunState& st, const std::string& SubPath, const DirectoryHandle& parent) {
  if (const int err = parent.OpenError(); err != 0) st.Notice("cannot read " + Shown(st, SubPath) + ": " + DosErrorText(err));
}

void ApplyCase(const RunState& st, std::string& text) {
  if (st.Upper) Caps(text);
  else Nocaps(text);
}

}  // namespace delvo
