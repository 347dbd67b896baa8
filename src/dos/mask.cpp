// Mask matching over characters, not bytes, so "?" takes one whole character.
#include "dos/mask.h"

#include "dos/ascii.h"
#include "dos/text_width.h"

namespace delvo {

namespace {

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
    const size_t pl = Utf8Length(pat.substr(p));
    if (n >= part.size()) {
      // Past the end of the part only "?" may stand, each matching nothing.
      if (pat[p] != '?') return false;
      p += pl;
      continue;
    }
    const size_t nl = Utf8Length(part.substr(n));
    if (pat[p] != '?' && !EqualsNoCase(part.substr(n, nl), pat.substr(p, pl))) return false;
    p += pl;
    n += nl;
  }
  return n == part.size();
}

// Whether a mask part, once what follows its first "*" is dropped (as the
// matching drops it), is only "*" and "?": "*B" is "*", "?*X" is "?*".
bool OnlyWild(std::string_view s) {
  for (char c : s) {
    if (c == '*') return true;
    if (c != '?') return false;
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

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  }
  return true;
}

}  // namespace delvo
