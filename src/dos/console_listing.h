// The listing sink on the console's own screen, for when standard output is
// that very terminal or console.
#pragma once

#include <memory>

#include "dos/console.h"
#include "dos/text_out.h"

namespace delvo {

// Writes through the console (WriteListing), so that the listing and the
// console's own text reach the screen in program order; closing flushes it.
std::unique_ptr<TextOut> MakeConsoleListing(Console& console);

}  // namespace delvo
