// The keyboard is polled for every mask-pass entry, also for those then dropped.
#include "listing/entry.h"

#include "listing/compress.h"
#include "listing/paging.h"
#include "platform/mask.h"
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

void ApplyCase(const RunState& st, std::string& text) {
  if (st.Upper) Caps(text);
  else Nocaps(text);
}

}  // namespace delvo
