// Paging counts listed entries, not screen rows; the cursor row only sets the page length.
#include "listing/paging.h"

#include "dos/run_end.h"
#include "utils/utils.h"

namespace delvo {

void TestScreen(RunState& st) {
  const int Y = st.Output.WhereY();
  if (Y >= 44 && Y <= 49) st.MaxBreak = 49;
  else if (Y >= 26 && Y <= 42) st.MaxBreak = 42;
  else if (Y >= 1 && Y <= 24) st.MaxBreak = 24;
}

void PauseScreen(RunState& st) {
  TestScreen(st);
  if (st.Break < st.MaxBreak) return;
  st.Output.Write("Pause / Esc quits\r\n");
  st.Ch = st.Keys.ReadKey();
  if (st.Ch == 0) st.Ch = st.Keys.ReadKey();
  if (st.Ch == Esc) AbortSearch(st);
  st.Break = 1;
}

void CheckKeyPress(RunState& st, char& Ch) {
  if (st.Keys.KeyPressed()) Ch = st.Keys.ReadKey();
  if (Ch == Esc) AbortSearch(st);
}

void AbortSearch(RunState& st) {
  // The row may still show a progress display: clear it first, so that no
  // part of a path is left standing after the notice.
  st.Output.ClrEol();
  st.Output.Write("--- Search Aborted ---\r\n");
  if (st.Opt.WriteToLog) st.Out->Write("--- Search Aborted ---\r\n");
  st.Out->Close();
  CursorOn(st.Output, st.CursorSize);
  throw RunEnd{0, {}};
}

}  // namespace delvo
