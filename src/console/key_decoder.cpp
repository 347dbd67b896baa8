// Escape-sequence decoding for function and cursor keys.
#include "console/key_decoder.h"

namespace delvo {

namespace {

constexpr char EscByte = 27;

char ScanForTilde(int number) {
  switch (number) {
    case 1: case 7: return 71;   // Home
    case 2: return 82;           // Ins
    case 3: return 83;           // Del
    case 4: case 8: return 79;   // End
    case 5: return 73;           // PgUp
    case 6: return 81;           // PgDn
    case 11: case 12: case 13: case 14: case 15: return static_cast<char>(59 + number - 11);  // F1-F5
    case 17: case 18: case 19: case 20: case 21: return static_cast<char>(64 + number - 17);  // F6-F10
    case 23: return static_cast<char>(133);  // F11
    case 24: return static_cast<char>(134);  // F12
    default: return 0;
  }
}

char ScanForFinal(char final) {
  switch (final) {
    case 'A': return 72;  // Up
    case 'B': return 80;  // Down
    case 'C': return 77;  // Right
    case 'D': return 75;  // Left
    case 'H': return 71;  // Home
    case 'F': return 79;  // End
    case 'P': return 59;  // F1-F4
    case 'Q': return 60;
    case 'R': return 61;
    case 'S': return 62;
    default: return 0;
  }
}

char PlainKey(char c) { return c == 127 ? 8 : c; }

// Length of the sequence that starts with ESC at bytes[0] and the key it
// names; 0 when the bytes end before the sequence does.
size_t ParseSequence(std::string_view s, char& scan) {
  scan = 0;
  if (s[1] == 'O') {
    // Some terminals put a modifier between: ESC O 5 P.
    size_t i = 2;
    while (i < s.size() && ((s[i] >= '0' && s[i] <= '9') || s[i] == ';')) ++i;
    if (i >= s.size()) return 0;
    scan = ScanForFinal(s[i]);
    return i + 1;
  }
  // CSI; the Linux console writes F1-F5 as ESC [ [ A .. E.
  if (s.size() >= 3 && s[2] == '[') {
    if (s.size() < 4) return 0;
    if (s[3] >= 'A' && s[3] <= 'E') scan = static_cast<char>(59 + (s[3] - 'A'));
    return 4;
  }
  int number = -1;
  bool firstParam = true;
  for (size_t i = 2; i < s.size(); ++i) {
    const char c = s[i];
    if (c >= '0' && c <= '9') {
      if (firstParam) number = (number < 0 ? 0 : number * 10) + (c - '0');
      continue;
    }
    if (c == ';') {
      firstParam = false;
      continue;
    }
    if (c >= 0x20 && c <= 0x3F) continue;  // other parameter and intermediate bytes
    if (c >= 0x40 && c <= 0x7E) {
      scan = c == '~' ? ScanForTilde(number) : ScanForFinal(c);
      return i + 1;
    }
    // Not a sequence byte at all: the sequence is broken; take what was read.
    return i;
  }
  return 0;
}

}  // namespace

DecodedKeys DecodeKeys(std::string_view bytes, bool settled) {
  DecodedKeys out;
  size_t i = 0;
  while (i < bytes.size()) {
    const char c = bytes[i];
    if (c != EscByte) {
      out.Keys += PlainKey(c);
      ++i;
      continue;
    }
    const std::string_view rest = bytes.substr(i);
    if (rest.size() == 1) {
      if (!settled) break;
      out.Keys += EscByte;
      ++i;
      continue;
    }
    if (rest[1] != '[' && rest[1] != 'O') {
      out.Keys += EscByte;  // Esc, then the next byte as a key of its own
      ++i;
      continue;
    }
    char scan = 0;
    const size_t len = ParseSequence(rest, scan);
    if (len == 0) {
      if (!settled) break;
      out.Keys += EscByte;
      ++i;
      continue;
    }
    out.Keys += '\0';
    out.Keys += scan;
    i += len;
  }
  out.Consumed = i;
  return out;
}

}  // namespace delvo
