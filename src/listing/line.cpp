// Layout of the listing line; it is built whole in the caller's buffer and
// written with one call.
#include "listing/line.h"

#include <charconv>

#include "dos/ascii.h"
#include "dos/shown_text.h"
#include "dos/text_width.h"

namespace delvo {

// Padding follows CharCount, not the byte length, so multi-byte text still lines up. The
// comparison must come first: width - chars is unsigned and would wrap for a longer text.
void AppendRight(std::string& line, std::string_view text, size_t width) {
  const size_t chars = CharCount(text);
  if (chars < width) line.append(width - chars, ' ');
  line.append(text);
}

void AppendNumber(std::string& line, int64_t value, size_t width, char fill) {
  // The digits without a string of their own.
  char buf[24];
  // An int64_t needs at most 20 characters with its sign, so the conversion always fits and its
  // error code is not looked at.
  const auto end = std::to_chars(buf, buf + sizeof buf, value).ptr;
  const auto n = static_cast<size_t>(end - buf);
  if (n < width) line.append(width - n, fill);
  line.append(buf, n);
}

void AppendNameColumn(std::string& line, std::string_view name, bool upper) {
  // Control characters of the name show as "?": a name can neither break
  // the line nor drive the terminal. Converted and aligned in place.
  const size_t from = line.size();
  AppendShown(line, name);
  for (size_t i = from; i < line.size(); ++i) line[i] = upper ? AsciiUpper(line[i]) : AsciiLower(line[i]);
  const size_t chars = CharCount(std::string_view(line).substr(from));
  // Counted after AppendShown, on the text as it will stand. The blanks go in at `from`, so a tag
  // already in the line keeps its place.
  if (chars < 12) line.insert(from, 12 - chars, ' ');
}

void AppendDirectoryColumn(std::string& line, std::string_view PathName) {
  AppendShown(line, PathName);
  line += "\r\n";
}

AttrLetters Do_Attr(const SearchRec& S, bool upper) {
  // The first column is never set; it keeps the letters apart from the size before them.
  AttrLetters As = {' ', ' ', ' ', ' ', ' '};
  if (S.Attr & ReadOnly) As[1] = upper ? 'R' : 'r';
  if (S.Attr & Hidden) As[2] = upper ? 'H' : 'h';
  if (S.Attr & SysFile) As[3] = upper ? 'S' : 's';
  if (S.Attr & Archive) As[4] = upper ? 'A' : 'a';
  return As;
}

// 7 March 2024, 9:05 gives "03/07/2024     9:05": the hour is filled with blanks, the other
// two-digit fields with zeros.
void Time_Date(const DateTime& T, std::string& line) {
  AppendNumber(line, T.Month, 2, '0');
  line += '/';
  AppendNumber(line, T.Day, 2, '0');
  line += '/';
  AppendNumber(line, T.Year, 4);
  line += ' ';
  AppendNumber(line, T.Hour, 5);
  line += ':';
  AppendNumber(line, T.Min, 2, '0');
}

void FormatListingLine(const Options& opt, const SearchRec& S, const EntryFacts& facts, const std::string& PathName,
                       int gap, std::string& line) {
  line.clear();
  if (opt.TestCompress) {
    // Each tag is 10 characters wide, so the names after them stay aligned.
    if (facts.CompType == 1) line += "(PK-Lite) ";
    else if (facts.CompType == 2) line += "(LZ-Exe)  ";
    else if (facts.CompType == 3) line += "(SQZ-ed)  ";
  }
  AppendNameColumn(line, S.Name, opt.Upper);
  line += ' ';
  if ((S.Attr & Directory) == 0) {
    AppendNumber(line, S.Size, 9);
    const AttrLetters As = Do_Attr(S, opt.Upper);
    line.append(As.data(), As.size());
    line += ' ';
  } else {
    // 15 characters, the same as a file's size (9), letters (5) and blank (1), so the dates line
    // up.
    line += opt.Upper ? "    <DIR>      " : "    <dir>      ";
  }
  Time_Date(facts.T, line);
  line.append(static_cast<size_t>(gap), ' ');
  AppendDirectoryColumn(line, PathName);
}

void WriteListingLine(RunState& st, const SearchRec& S, const EntryFacts& facts, const std::string& PathName, int gap,
                      std::string& line) {
  FormatListingLine(st.Opt, S, facts, PathName, gap, line);
  ++st.N;
  // PauseScreen compares Break with MaxBreak, so the line must be counted here before that call.
  if (st.Opt.PageBreak) ++st.Break;
  if ((S.Attr & Directory) == 0) st.Bytes += S.Size;
  st.Out->Write(line);
}

}  // namespace delvo
