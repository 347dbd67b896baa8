// Matching of names against a DOS mask.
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

// Letters A-Z and a-z compared without regard to case; other bytes exactly.
bool EqualsNoCase(std::string_view a, std::string_view b);

}  // namespace delvo
