// The break request (Ctrl-C) as the run sees it.
#pragma once

namespace delvo {

// Set from the signal handler; nothing else is touched there.
void RequestBreak() noexcept;
bool BreakRequested() noexcept;
void ClearBreak() noexcept;

// Ends the run with exit code 255 when a break was requested.
void CheckBreak();

}  // namespace delvo
