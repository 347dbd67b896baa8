// The banner and the help: screens on the console, and plain text for
// standard output.
#pragma once

#include <string>
#include <string_view>

#include "listing/state.h"

namespace delvo {

// Title, version and the value of the DELVO variable.
void MainScreen(RunState& st);

// The command syntax and the switches; restores the cursor and ends the
// run with exit code 0. Never returns.
[[noreturn]] void HelpScreen(RunState& st);

// The help as plain text (lines end with LF alone, for grep and less): the
// title line, the same lines as the help screen, then the host's notes
// (how drives, quoting and "here and below" are written on this system).
std::string PlainHelp(std::string_view hostNotes);

// The banner's title line, as plain text ending with LF.
std::string PlainVersion();

}  // namespace delvo
