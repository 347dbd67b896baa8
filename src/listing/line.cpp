// Layout of the listing line; it is built whole and written with one call.
#include "listing/line.h"

#include <charconv>

#include "dos/mask.h"
#include "utils/utils.h"

namespace delvo {

void AppendRight(std::string& line, std::string_view text, size_t width) {
  const size_t chars = CharCount(text);
  if (chars < width) line.append(width - chars, ' ');
  line.append(text);
}

namespace {

// A number's decimal digits, without a string of its own.
std::string_view Digits(char (&buf)[24], int64_t value) {
  const auto end = std::to_chars(buf, buf + sizeof buf, value).ptr;
  return {buf, static_cast<size_t>(end - buf)};
}

void AppendNumberRight(std::string& line, int64_t value, size_t width) {
  char buf[24];
  const std::string_view digits = Digits(buf, value);
  if (digits.size() < width) line.append(width - digits.size(), ' ');
  line.append(digits);
}

}  // namespace

void Do_Attr(RunState& st, const SearchRec& S, std::string& line) {
  st.As = "     ";
  AppendNumberRight(line, S.Size, 9);
  st.Bytes += S.Size;
  if (S.Attr & ReadOnly) st.As[1] = st.Upper ? 'R' : 'r';
  if (S.Attr & Hidden) st.As[2] = st.Upper ? 'H' : 'h';
  if (S.Attr & SysFile) st.As[3] = st.Upper ? 'S' : 's';
  if (S.Attr & Archive) st.As[4] = st.Upper ? 'A' : 'a';
}

void Time_Date(const DateTime& T, std::string& line) {
  // Built in place and appended once: month/day/year, then the 24-hour time.
  char text[64];
  char* p = text;
  const auto put = [&p](unsigned value, size_t width, char fill) {
    char digits[8];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    const auto n = static_cast<size_t>(end - digits);
    for (size_t i = n; i < width; ++i) *p++ = fill;
    for (size_t i = 0; i < n; ++i) *p++ = digits[i];
  };
  put(T.Month, 2, '0');
  *p++ = '/';
  put(T.Day, 2, '0');
  *p++ = '/';
  put(T.Year, 4, ' ');
  *p++ = ' ';
  put(T.Hour, 5, ' ');
  *p++ = ':';
  put(T.Min, 2, '0');
  line.append(text, static_cast<size_t>(p - text));
}

void WriteListingLine(RunState& st, const SearchRec& S, const std::string& PathName, int gap) {
  // One name and one line buffer for the whole run: no allocation per line.
  static std::string name;
  static std::string line;
  // Control characters of the name and the directory show as "?": a name
  // can neither break the line nor drive the terminal.
  name.clear();
  AppendShown(name, S.Name);
  if (st.Upper) Caps(name);
  else Nocaps(name);

  line.clear();
  if (st.TestCompress) {
    if (st.CompType == 1) line += "(PK-Lite) ";
    else if (st.CompType == 2) line += "(LZ-Exe)  ";
    else if (st.CompType == 3) line += "(SQZ-ed)  ";
  }
  AppendRight(line, name, 12);
  line += ' ';
  ++st.N;
  if (st.PageBreak) ++st.Break;
  if ((S.Attr & Directory) == 0) {
    Do_Attr(st, S, line);
    line += st.As;
    line += ' ';
  } else {
    line += st.Upper ? "    <DIR>      " : "    <dir>      ";
  }
  Time_Date(st.T, line);
  line.append(static_cast<size_t>(gap), ' ');
  AppendShown(line, PathName);
  line += "\r\n";
  st.Out->Write(line);
}

}  // namespace delvo
