// The listing sink and the notices on the console's own screen, for when
// standard output or standard error is that very terminal or console.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "dos/console.h"
#include "dos/text_out.h"

namespace delvo {

// Writes through the console (WriteListing), so that the listing and the
// console's own text reach the screen in program order; closing flushes it.
std::unique_ptr<TextOut> MakeConsoleListing(Console& console);

// Writes a notice line ("DELVO: " and the text): through the console when
// standard error is its own screen, over the progress row (which the next
// display writes anew below), so that it stands in screen order; else, once
// what the console holds is flushed, through `toStderr`.
std::function<void(std::string_view)> MakeNoticeSink(Console& console, bool stderrIsConsole,
                                                     std::function<void(std::string_view)> toStderr);

}  // namespace delvo
