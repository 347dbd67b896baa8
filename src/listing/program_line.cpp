// The records of the listing for programs, built whole in the caller's buffer.
#include "listing/program_line.h"

#include <cstdint>

#include "listing/line.h"

namespace delvo {

namespace {

// The code point of the UTF-8 character at the start of `s` and its length
// in bytes; 0 when `s` does not start with one in its shortest form (an
// overlong form, a surrogate, beyond U+10FFFF, a stray or cut byte).
size_t DecodeUtf8(std::string_view s, uint32_t& cp) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  size_t len = 0;
  uint32_t min = 0;
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1Fu, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0Fu, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07u, min = 0x10000;
  } else {
    return 0;
  }
  if (s.size() < len) return 0;
  for (size_t i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3Fu);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

void AppendEscape(std::string& line, uint32_t unit) {
  static const char* const hex = "0123456789abcdef";
  line += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) line += hex[(unit >> shift) & 15];
}

}  // namespace

void AppendJsonString(std::string& line, std::string_view text) {
  line += '"';
  size_t i = 0;
  while (i < text.size()) {
    // Plain ASCII, the bulk of every name, is copied as it is, a run at a time.
    size_t run = i;
    while (run < text.size() && text[run] >= 0x20 && text[run] < 0x7F && text[run] != '"' && text[run] != '\\') ++run;
    if (run != i) {
      line.append(text, i, run - i);
      i = run;
      continue;
    }
    const char c = text[i];
    uint32_t cp = 0;
    const size_t len = DecodeUtf8(text.substr(i), cp);
    if (len == 0) {
      AppendEscape(line, 0xDC00 + static_cast<unsigned char>(c));
      ++i;
      continue;
    }
    switch (cp) {
      case '"': line += "\\\""; break;
      case '\\': line += "\\\\"; break;
      case '\n': line += "\\n"; break;
      case '\r': line += "\\r"; break;
      case '\t': line += "\\t"; break;
      default:
        if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029) AppendEscape(line, cp);
        else line.append(text, i, len);
    }
    i += len;
  }
  line += '"';
}

void FormatJsonEntry(const ProgramEntry& e, std::string& line) {
  const SearchRec& S = *e.S;
  const DateTime& T = e.Facts->T;
  const bool dir = (S.Attr & Directory) != 0;
  line.assign("{\"path\":");
  AppendJsonString(line, e.Path);
  line += ",\"host\":";
  if (e.Host.empty()) line += "null";
  else AppendJsonString(line, e.Host);
  line += ",\"name\":";
  AppendJsonString(line, S.Name);
  line += dir ? ",\"dir\":true,\"size\":null" : ",\"dir\":false,\"size\":";
  if (!dir) AppendNumber(line, S.Size, 0);
  line += ",\"attr\":\"";
  if (S.Attr & ReadOnly) line += 'r';
  if (S.Attr & Hidden) line += 'h';
  if (S.Attr & SysFile) line += 's';
  if (S.Attr & Archive) line += 'a';
  line += "\",\"time\":\"";
  AppendNumber(line, T.Year, 4, '0');
  // -MM-DDTHH:MM:SS
  const uint16_t fields[] = {T.Month, T.Day, T.Hour, T.Min, T.Sec};
  for (size_t i = 0; i < 5; ++i) {
    line += "--T::"[i];
    AppendNumber(line, fields[i], 2, '0');
  }
  line += '"';
  if (e.Packers) {
    static const char* const packers[] = {"null", "\"PKLITE\"", "\"LZEXE\"", "\"SQZ\""};
    const int16_t kind = e.Facts->CompType;
    line += ",\"packed\":";
    line += packers[kind >= 1 && kind <= 3 ? kind : 0];
  }
  line += "}\n";
}

bool FormatPrint0Entry(std::string_view path, std::string& line) {
  line.clear();
  if (path.find('\0') != std::string_view::npos) return false;
  line.append(path);
  line += '\0';
  return true;
}

}  // namespace delvo
