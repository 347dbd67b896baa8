// Standard output on a terminal for a listing whose bytes are raw (--print0).
#pragma once

#include <memory>

#include "dos/text_out.h"

namespace delvo {

// Writes to `inner` what a terminal may be sent: each control character
// (NUL included) as "?", and each byte that is not valid UTF-8 and each C1
// control as "?", so that no name can drive the terminal. Each write is
// taken whole (a character is never split between two writes).
std::unique_ptr<TextOut> MakeTerminalSafeTextOut(std::unique_ptr<TextOut> inner);

}  // namespace delvo
