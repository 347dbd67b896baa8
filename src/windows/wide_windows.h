// UTF-8 inside the program, UTF-16 at the Win32 calls (Windows).
#pragma once

#include <string>
#include <string_view>

namespace delvo {

// Text that is not valid UTF-8 (or UTF-16) is converted as far as it goes,
// each bad unit replaced.
std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view utf16);

}  // namespace delvo
