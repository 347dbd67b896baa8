// Held erases and their held confirmations: written out before any of the
// console's held lines go out, and never said when they were not made.
#include "delete/held_erases.h"

#include <algorithm>

#include "dos/dos_error.h"
#include "dos/run_end.h"
#include "dos/shown_text.h"

namespace delvo {

void HoldConfirmations(RunState& st) {
  if (st.Opt.WriteToLog || st.Held.Holding) return;
  st.Held.Holding = st.Output.HoldLines([&st] { WriteHeldErases(st); });
}

int EraseListed(RunState& st, const SearchRec& S, const std::string& PathName) {
  HeldConfirmations& held = st.Held;
  const std::shared_ptr<HeldErases> holder = held.Holding ? S.Dir->Holder() : nullptr;
  // One holder at a time: the confirmations come out in the order of the erases.
  if (!held.Files.empty() && holder != held.Holder) WriteHeldErases(st);
  if (holder == nullptr) return S.Dir->Erase(S.Index);
  size_t before = holder->HeldCount();
  int err = S.Dir->EraseHeld(S.Index);
  if (err == WriteHeldFirst) {
    WriteHeldErases(st);
    before = holder->HeldCount();
    err = S.Dir->EraseHeld(S.Index);
    // Nothing is held now, so it cannot be asked again; should it be, the
    // erase is made at once.
    if (err == WriteHeldFirst) return S.Dir->Erase(S.Index);
  }
  if (err != 0) {
    // The files erased before this one are written and said before its failure is.
    WriteHeldErases(st);
    return err;
  }
  // An erase that could not wait (its name's parts in other sectors) is on the disk already.
  if (holder->HeldCount() == before) return 0;
  held.Holder = holder;
  held.Files.push_back({PathName + S.Name, st.Output.HeldMark()});
  return 0;
}

void WriteHeldErases(RunState& st) {
  HeldConfirmations& held = st.Held;
  if (held.Files.empty()) return;
  size_t written = 0;
  int err = held.Holder->WriteHeld(written);
  // Every held erase is either written or failed: a shortfall is a write that did not happen.
  if (err == 0 && written < held.Files.size()) err = DiskWriteError;
  if (err == 0) {
    held.Files.clear();
    held.Holder.reset();
    return;
  }
  const HeldConfirmations::File failed = held.Files[std::min(written, held.Files.size() - 1)];
  held.Files.clear();
  held.Holder.reset();
  st.Output.DropHeldFrom(failed.Mark);
  FailIo(err, "cannot delete " + ShownText(failed.Path));
}

int FinishHeldErases(RunState& st, std::string& report) {
  int code = 0;
  try {
    WriteHeldErases(st);
  } catch (const RunEnd& end) {
    code = end.ExitCode;
    report = end.Report;
  }
  if (st.Held.Holding) st.Output.HoldLines({});
  st.Held.Holding = false;
  return code;
}

}  // namespace delvo
