// Page pauses and the Esc abort.
#pragma once

#include "listing/state.h"

namespace delvo {

// Revises MaxBreak from the cursor row: 24, 42 or 49 lines a page.
void TestScreen(RunState& st);

// After a listing line: pauses with "Pause / Esc quits" once the page is
// full. Any key goes on; Esc ends the run.
void PauseScreen(RunState& st);

// Polls the keyboard: takes one waiting key into Ch; Esc ends the run.
void CheckKeyPress(RunState& st, char& Ch);

// Ends the run on Esc: the notice on the console (and in the log), Out
// closed, cursor restored, exit code 0. Never returns.
[[noreturn]] void AbortSearch(RunState& st);

}  // namespace delvo
