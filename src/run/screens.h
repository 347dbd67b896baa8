// The banner and the help screen, on the console only.
#pragma once

#include "listing/state.h"

namespace delvo {

// Title, version and the value of the DELVO variable.
void MainScreen(RunState& st);

// The command syntax and the switches; restores the cursor and ends the
// run with exit code 0. Never returns.
[[noreturn]] void HelpScreen(RunState& st);

}  // namespace delvo
