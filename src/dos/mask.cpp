// Mask matching over characters, not bytes, so "?" takes one whole character.
#include "dos/mask.h"

#include <cstdint>

#include "dos/ascii.h"

namespace delvo {

namespace {

// Length of the UTF-8 character at the start of `s`; 1 for a byte that does
// not start a valid sequence (overlong forms and surrogates included, so
// that what a terminal shows as one "?" per byte counts one per byte too).
size_t CharLength(std::string_view s) {
  const auto b = static_cast<unsigned char>(s[0]);
  size_t len = 1;
  unsigned char low = 0x80;  // the range of the second byte
  unsigned char high = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) len = 2;
  else if (b >= 0xE0 && b <= 0xEF) len = 3;
  else if (b >= 0xF0 && b <= 0xF4) len = 4;
  if (b == 0xE0) low = 0xA0;
  else if (b == 0xED) high = 0x9F;
  else if (b == 0xF0) low = 0x90;
  else if (b == 0xF4) high = 0x8F;
  if (len == 1 || len > s.size()) return 1;
  const auto second = static_cast<unsigned char>(s[1]);
  if (second < low || second > high) return 1;
  for (size_t i = 2; i < len; ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return 1;
  }
  return len;
}

bool MatchPart(std::string_view part, std::string_view pat) {
  size_t p = 0;
  size_t n = 0;
  while (p < pat.size()) {
    if (pat[p] == '*') return true;
    // Plain ASCII on both sides, the usual case: one byte each.
    if (static_cast<unsigned char>(pat[p]) < 0x80 && n < part.size() &&
        static_cast<unsigned char>(part[n]) < 0x80) {
      if (pat[p] != '?' && AsciiUpper(pat[p]) != AsciiUpper(part[n])) return false;
      ++p;
      ++n;
      continue;
    }
    const size_t pl = CharLength(pat.substr(p));
    if (n >= part.size()) {
      // Past the end of the part only "?" may stand, each matching nothing.
      if (pat[p] != '?') return false;
      p += pl;
      continue;
    }
    const size_t nl = CharLength(part.substr(n));
    if (pat[p] != '?' && !EqualsNoCase(part.substr(n, nl), pat.substr(p, pl))) return false;
    p += pl;
    n += nl;
  }
  return n == part.size();
}

bool OnlyWild(std::string_view s) {
  for (char c : s) {
    if (c != '*' && c != '?') return false;
  }
  return true;
}

}  // namespace

bool MatchesMask(std::string_view name, std::string_view mask) {
  // "*.*" matches every name, "." and ".." too: the subdirectory pass asks it of every entry.
  if (mask == "*.*") return true;
  const size_t md = mask.rfind('.');
  const std::string_view mname = md == std::string_view::npos ? mask : mask.substr(0, md);
  const std::string_view mext = md == std::string_view::npos ? std::string_view{} : mask.substr(md + 1);
  if (!name.empty() && name[0] == '.' && (name.size() == 1 || (name.size() == 2 && name[1] == '.'))) {
    return OnlyWild(mname) && OnlyWild(mext);
  }
  const size_t nd = name.rfind('.');
  const std::string_view next = nd == std::string_view::npos ? std::string_view{} : name.substr(nd + 1);
  // A name part of the mask that starts with "*" takes any name part: "*.TXT" only looks at the extension.
  if (mname.empty() || mname[0] != '*') {
    const std::string_view nname = nd == std::string_view::npos ? name : name.substr(0, nd);
    if (!MatchPart(nname, mname)) return false;
  }
  return MatchPart(next, mext);
}

size_t CharCount(std::string_view text) {
  size_t count = 0;
  for (size_t i = 0; i < text.size(); ++count) {
    i += static_cast<unsigned char>(text[i]) < 0x80 ? 1 : CharLength(text.substr(i));
  }
  return count;
}

std::string_view FirstChars(std::string_view text, size_t n) {
  size_t i = 0;
  for (size_t k = 0; k < n && i < text.size(); ++k) i += CharLength(text.substr(i));
  return text.substr(0, i);
}

std::string_view LastChars(std::string_view text, size_t n) {
  const size_t count = CharCount(text);
  if (count <= n) return text;
  size_t i = 0;
  for (size_t k = 0; k < count - n; ++k) i += CharLength(text.substr(i));
  return text.substr(i);
}

std::string ShownText(std::string_view text) {
  std::string shown;
  AppendShown(shown, text);
  return shown;
}

void AppendShown(std::string& line, std::string_view text) {
  const size_t from = line.size();
  line.append(text);
  for (size_t i = from; i < line.size(); ++i) {
    const auto b = static_cast<unsigned char>(line[i]);
    if (b < 0x20 || b == 0x7F) line[i] = '?';
  }
}

std::string_view TerminalText(std::string_view text, std::string& scratch) {
  size_t i = 0;
  while (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80) ++i;
  if (i == text.size()) return text;  // plain ASCII, the usual case
  scratch.assign(text.substr(0, i));
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      scratch += text[i++];
      continue;
    }
    const size_t len = CharLength(text.substr(i));
    // A byte that starts no valid sequence, or a C1 control (U+0080-U+009F).
    if (len == 1 || (b == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F)) scratch += '?';
    else scratch.append(text.substr(i, len));
    i += len;
  }
  return scratch;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  }
  return true;
}

}  // namespace delvo
