// Case conversion and the cursor: the small operations the whole program shares.
#pragma once

#include <cstdint>
#include <string>

#include "dos/console.h"

namespace delvo {

// Letters a-z become A-Z; every other byte stays (codes above 127 too).
void Caps(std::string& Temp);
// Letters A-Z become a-z; every other byte stays.
void Nocaps(std::string& Temp);

// Remembers the cursor shape in CursorSize and hides the cursor.
void CursorOff(Console& Output, uint16_t& CursorSize);
// Sets the cursor shape back to CursorSize.
void CursorOn(Console& Output, uint16_t CursorSize);

}  // namespace delvo
