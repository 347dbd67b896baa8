// Matching of names against a DOS mask, and character counting of UTF-8 text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace delvo {

// True when `name` matches `mask` (such as "*.txt" or "read?e.*"). Name and
// extension parts are matched on their own, without regard to case: "?"
// matches one character, or nothing at the end of the part; "*" matches the
// rest of the part, and what follows it in the part is ignored. A name is
// split at its last ".". "." and ".." match a mask whose two parts, once
// what follows a "*" is dropped, are only "*" and "?" ("*.*", "*B.*", "??.?").
bool MatchesMask(std::string_view name, std::string_view mask);

// Characters in UTF-8 text; bytes that are not valid UTF-8 count one each.
size_t CharCount(std::string_view text);

// The columns a terminal gives the character at the start of UTF-8 text: 2
// for a wide or fullwidth one (CJK, Hangul, most emoji), 0 for a combining
// mark or a zero-width character, 1 for any other and for a byte that is not
// valid UTF-8 (which the terminal is sent as "?").
size_t CharColumns(std::string_view text);

// Columns of UTF-8 text on a terminal, as CharColumns counts them.
size_t ColumnCount(std::string_view text);

// The longest tail of UTF-8 text, in whole characters, that takes at most
// `n` columns.
std::string_view LastColumns(std::string_view text, size_t n);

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

// Letters A-Z and a-z compared without regard to case; other bytes exactly.
bool EqualsNoCase(std::string_view a, std::string_view b);

}  // namespace delvo
