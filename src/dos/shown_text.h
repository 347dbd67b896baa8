// Names and paths as they may be shown: on every sink, and on a terminal.
#pragma once

#include <string>
#include <string_view>

namespace delvo {

// A name or path as it may be shown on any sink: each control character
// (0x00-0x1F, 0x7F) becomes "?", so that no name can break a line, move the
// cursor or recolour the screen. What is erased is still the stored name.
std::string ShownText(std::string_view text);

// The same, appended to `line`: for the listing line, built without a string
// per field.
void AppendShown(std::string& line, std::string_view text);

// Text as a terminal may be sent it: each byte that is not valid UTF-8, and
// each C1 control (U+0080-U+009F), becomes "?", so that a name cannot start
// a terminal sequence; one "?" per character or byte keeps the widths that
// CharCount gave. Control characters below 0x80 pass (the console's own CR,
// LF, BS and BEL); names reach the console through ShownText first. Answers
// `text` itself when nothing changes, else the filtered copy in `scratch`.
std::string_view TerminalText(std::string_view text, std::string& scratch);

}  // namespace delvo
