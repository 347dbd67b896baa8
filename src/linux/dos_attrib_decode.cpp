// Decoding the DOS attribute stores of Samba and ntfs-3g, and their place
// among the letters the host gives.
#include "linux/dos_attrib_decode.h"

#include "dos/dos_types.h"

namespace delvo {

namespace {

constexpr uint8_t StoredBits = ReadOnly | Hidden | SysFile | Archive;

// Samba's valid-flags bit that says the attribute word holds the attributes.
constexpr uint32_t AttribValid = 0x1;

uint16_t Le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Le32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// "0x" and one to eight hex digits: the attribute word as Samba writes it as
// text. Anything else (no digits, a ninth digit, a blank) is damage.
bool ParseHexText(const unsigned char* text, size_t n, uint32_t& word) {
  if (n < 3 || n > 10 || text[0] != '0' || text[1] != 'x') return false;
  word = 0;
  for (size_t i = 2; i < n; ++i) {
    const unsigned char c = text[i];
    uint32_t digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10u;
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10u;
    else return false;
    word = word << 4 | digit;
  }
  return true;
}

// The fixed part of each binary version's info block, and where in it the
// attribute word lies.
struct Layout {
  size_t Size = 0;
  size_t AttribAt = 0;
  bool HasValidFlags = false;  // the first word says which of the rest are valid
  bool EndsWithName = false;   // a NUL-terminated name follows the fixed part
};
constexpr Layout Layouts[] = {
    {},
    {40, 0, false, false},  // 1: attrib, ea_size, size, alloc_size, create and change time
    {52, 4, false, true},   // 2: flags, attrib, ea_size, size, alloc_size, create, change and write time, name
    {44, 4, true, false},   // 3: valid_flags, attrib, ea_size, size, alloc_size, create and change time
    {24, 4, true, false},   // 4: valid_flags, attrib, itime, create time
    {16, 4, true, false},   // 5: valid_flags, attrib, create time
};
constexpr uint16_t NewestVersion = 5;

StoredAttrib Stored(uint32_t word) { return {true, static_cast<uint8_t>(word & StoredBits)}; }

}  // namespace

StoredAttrib DecodeSambaAttrib(const unsigned char* value, size_t size) {
  // Every form starts with the hex text; its NUL ends it, except in the
  // oldest form, which is the text alone without one.
  size_t textEnd = 0;
  while (textEnd < size && value[textEnd] != 0) ++textEnd;
  uint32_t word = 0;
  if (textEnd + 1 >= size) {
    if (!ParseHexText(value, textEnd, word)) return {};
    return Stored(word);
  }
  // A binary form follows: its text is the same word in hex, or empty.
  if (textEnd != 0 && !ParseHexText(value, textEnd, word)) return {};
  // The version twice (as a field, then as the selector of the info block),
  // each 16 bits and aligned to 2; the info block aligned to 4.
  const size_t versionAt = (textEnd + 2) & ~static_cast<size_t>(1);
  if (size < versionAt + 4) return {};
  const uint16_t version = Le16(value + versionAt);
  if (version == 0 || version > NewestVersion || Le16(value + versionAt + 2) != version) return {};
  const Layout& layout = Layouts[version];
  const size_t infoAt = (versionAt + 4 + 3) & ~static_cast<size_t>(3);
  if (size < infoAt + layout.Size) return {};
  if (layout.EndsWithName) {
    size_t nameEnd = infoAt + layout.Size;
    while (nameEnd < size && value[nameEnd] != 0) ++nameEnd;
    if (nameEnd == size) return {};
  }
  if (layout.HasValidFlags && (Le32(value + infoAt) & AttribValid) == 0) return {};
  return Stored(Le32(value + infoAt + layout.AttribAt));
}

StoredAttrib DecodeNtfsAttrib(const unsigned char* value, size_t size) {
  if (size != 4) return {};
  return Stored(static_cast<uint32_t>(value[0]) << 24 | static_cast<uint32_t>(value[1]) << 16 |
                static_cast<uint32_t>(value[2]) << 8 | static_cast<uint32_t>(value[3]));
}

uint8_t HostAttr(const HostEntryFacts& entry, const StoredAttrib& store) {
  uint8_t attr = entry.IsDirectory ? Directory : 0;
  if (store.Understood) attr |= store.Attr & StoredBits;
  else if (!entry.IsDirectory) attr |= Archive;
  if (!entry.OwnerCanWrite) attr |= ReadOnly;
  if (entry.DotName) attr |= Hidden;
  return attr;
}

}  // namespace delvo
