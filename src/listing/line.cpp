// Layout of the listing line; it is built whole and written with one call.
#include "listing/line.h"

#include "platform/mask.h"
#include "utils/utils.h"

namespace delvo {

void AppendRight(std::string& line, std::string_view text, size_t width) {
  const size_t chars = CharCount(text);
  if (chars < width) line.append(width - chars, ' ');
  line.append(text);
}

namespace {

void AppendTwoDigits(std::string& line, unsigned value) {
  if (value < 10) line += '0';
  line += std::to_string(value);
}

}  // namespace

void Do_Attr(RunState& st, const SearchRec& S, std::string& line) {
  st.As = "     ";
  AppendRight(line, std::to_string(S.Size), 9);
  st.Bytes += S.Size;
  if (S.Attr & ReadOnly) st.As[1] = st.Upper ? 'R' : 'r';
  if (S.Attr & Hidden) st.As[2] = st.Upper ? 'H' : 'h';
  if (S.Attr & SysFile) st.As[3] = st.Upper ? 'S' : 's';
  if (S.Attr & Archive) st.As[4] = st.Upper ? 'A' : 'a';
}

void Time_Date(const DateTime& T, std::string& line) {
  if (T.Month < 10) AppendTwoDigits(line, T.Month);
  else AppendRight(line, std::to_string(T.Month), 2);
  line += '/';
  AppendTwoDigits(line, T.Day);
  line += '/';
  AppendRight(line, std::to_string(T.Year), 4);
  line += ' ';
  AppendRight(line, std::to_string(T.Hour), 5);
  line += ':';
  AppendTwoDigits(line, T.Min);
}

void WriteListingLine(RunState& st, const SearchRec& S, const std::string& PathName, int gap) {
  std::string name = S.Name;
  if (st.Upper) Caps(name);
  else Nocaps(name);

  std::string line;
  line.reserve(96 + PathName.size());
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
  line += PathName;
  line += "\r\n";
  st.Out->Write(line);
}

}  // namespace delvo
