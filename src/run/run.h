// The run entry: one whole run over a platform bundle.
#pragma once

#include <string>

#include "listing/state.h"
#include "dos/platform.h"

namespace delvo {

// Runs DELVO once and answers the exit code: 0 on every orderly end, the
// error number after a failed file operation, 255 after a break. However
// the run ends, the cursor, the colour and the terminal are restored.
int RunDelvo(const Platform& platform);

// Splits a file specification: Dir through the last "\" or ":", Name up to
// the next ".", Ext the rest from that ".". Nothing is cut.
void FSplit(const std::string& path, std::string& Dir, std::string& Name, std::string& Ext);

// Turns Param1 into Dir and Mask, as the header and the walks use them.
void NormaliseSpecification(RunState& st);

// The header line, from "Searching for " to its ending, without the line end.
std::string HeaderLine(const RunState& st);

}  // namespace delvo
