// Characters and terminal columns of UTF-8 text, bytes that are not valid
// UTF-8 counting one each.
#pragma once

#include <cstddef>
#include <string_view>

namespace delvo {

// Length of the UTF-8 character at the start of `s` (not empty); 1 for a
// byte that does not start a valid sequence (overlong forms and surrogates
// included).
size_t Utf8Length(std::string_view s);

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

}  // namespace delvo
