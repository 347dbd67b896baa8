// The keyboard is polled for every mask-pass entry, also for those then dropped.
#include "listing/entry.h"

#include "listing/compress.h"
#include "listing/paging.h"
#include "dos/dos_error.h"
#include "dos/shown_text.h"
#include "utils/utils.h"

namespace delvo {

// Filters one directory entry and words the notices about what a walk could not read. Without
// TestCompress the keyboard poll comes before the filters, so dropped entries are polled for too;
// with it CheckForCompress polls on its own, and the poll here follows only for packed files. The
// time is unpacked last, for accepted entries alone.
std::optional<EntryFacts> AcceptEntry(RunState& st, const SearchRec& S, const std::string& PathName,
                                      bool listDirectories) {
  EntryFacts facts;
  if (!st.Opt.TestCompress) {
    CheckKeyPress(st, st.Ch);
    if (!listDirectories && (S.Attr & Directory)) return std::nullopt;
  } else {
    if (!CheckForCompress(st, S, PathName, facts.CompType)) return std::nullopt;
    if (S.Attr & Directory) return std::nullopt;
    CheckKeyPress(st, st.Ch);
  }
  if (S.Attr & VolumeID) return std::nullopt;
  if (st.Opt.CheckArch && (S.Attr & Archive) == 0) return std::nullopt;
  UnpackTime(S.Time, facts.T);
  return facts;
}

void ShowProgress(RunState& st, const std::string& PathName) {
  if (st.Opt.ForPrograms()) return;  // no screen at all
  std::string shown;
  AppendShown(shown, PathName);
  st.Output.Progress(shown);
}

namespace {

// A path or name as a notice shows it: in the chosen case, controls as "?".
std::string Shown(const RunState& st, std::string text) {
  // `text` is a copy, so the caller's path keeps its case.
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
  for (const auto& [name, why] : dir->NotOffered()) st.Notice("cannot delete " + Shown(st, PathName + name) + ": " + why);
}

// An OpenError of 0 ends silently in NoteUnreadable.
void NoteUnopened(RunState& st, const std::string& SubPath, const DirectoryHandle& parent) {
  NoteUnreadable(st, SubPath, parent.OpenError());
}

void NoteUnreadable(RunState& st, const std::string& Path, int error) {
  if (error != 0) st.Notice("cannot read " + Shown(st, Path) + ": " + DosErrorText(error));
}

void ApplyCase(const RunState& st, std::string& text) {
  // A listing for programs keeps every path as stored.
  if (st.Opt.ForPrograms()) return;
  if (st.Opt.Upper) Caps(text);
  else Nocaps(text);
}

}  // namespace delvo
