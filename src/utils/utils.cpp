// Case conversion touches only the two ASCII letter ranges.
#include "utils/utils.h"

#include "dos/ascii.h"

namespace delvo {

void Caps(std::string& Temp) {
  for (char& c : Temp) c = AsciiUpper(c);
}

void Nocaps(std::string& Temp) {
  for (char& c : Temp) c = AsciiLower(c);
}

void CursorOff(Console& Output, uint16_t& CursorSize) {
  CursorSize = Output.CursorShape();
  // Start line 28h: bit 5 set asks the video service to hide the cursor.
  Output.SetCursorShape(0x2807);
}

void CursorOn(Console& Output, uint16_t CursorSize) { Output.SetCursorShape(CursorSize); }

}  // namespace delvo
