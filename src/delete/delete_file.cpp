// The delete question for one listed file: ask (or take yes), erase, confirm and count.
#include "delete/delete_file.h"

#include "listing/line.h"
#include "listing/paging.h"
#include "dos/dos_error.h"
#include "dos/mask.h"
#include "utils/utils.h"

namespace delvo {

namespace {

char UpCase(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

void AppendTwoDigits(std::string& line, unsigned value) {
  if (value < 10) line += '0';
  line += std::to_string(value);
}

[[noreturn]] void AbortAtQuestion(RunState& st) {
  st.Output.Write("\r\n");
  AbortSearch(st);
}

void Remove(RunState& st, const SearchRec& S, const std::string& PathName) {
  // The file's listing line is on the log before the file goes: a line that
  // cannot be written ends the run with the file still there.
  if (st.WriteToLog) st.Out->Flush();
  // The erase takes the entry as listed, read-only or not: the user has
  // answered for it, and its attributes are never touched on the way.
  const int err = S.Dir->Erase(S.Index);
  if (err == EntryChanged) {
    FailIo(FileNotFound, "cannot delete " + ShownText(PathName + S.Name), "the file changed since it was listed");
  }
  if (err != 0) FailIo(err, "cannot delete " + ShownText(PathName + S.Name));
  st.Output.Write("----> File Deleted\r\n");
  if (st.WriteToLog) {
    // On the log before the next file is offered.
    st.Out->Write("----> File Deleted \r\n");
    st.Out->Flush();
  }
  st.DelBytes += S.Size;
  st.Total += 1;
}

}  // namespace

std::string EchoLine(const SearchRec& S, const DateTime& T, const std::string& PathName, bool upper) {
  // Control characters show as "?": the user answers for the file shown.
  std::string name = ShownText(S.Name);
  if (upper) Caps(name);
  else Nocaps(name);
  std::string line;
  AppendRight(line, name, 12);
  line += ' ';
  AppendRight(line, std::to_string(S.Size), 8);
  line += "  ";
  AppendRight(line, std::to_string(T.Day), 3);
  line += '/';
  AppendTwoDigits(line, T.Month);
  line += '/';
  AppendRight(line, std::to_string(T.Year), 4);
  line += ' ';
  AppendRight(line, std::to_string(T.Hour), 2);
  line += ':';
  AppendTwoDigits(line, T.Min);
  line += "   ";
  AppendShown(line, PathName);
  line += "\r\n";
  return line;
}

void DeleteFile(RunState& st, const SearchRec& S, const std::string& PathName, char& Respond) {
  // Only y and Y mean yes and only Esc aborts: every other key keeps the file.
  Respond = 'N';
  if (st.WriteToLog) st.Output.Write(EchoLine(S, st.T, PathName, st.Upper));
  if (st.DeletePrompt) {
    WriteIn(st.Output, White, "DELETE ");
    st.Output.Write("(Y/N/Esc)? ");
    const char key = st.Keys.ReadKey();
    if (key == Esc) AbortAtQuestion(st);
    Respond = UpCase(key);
  } else {
    Respond = 'Y';
  }

  if ((S.Attr & ReadOnly) && Respond == 'Y') {
    st.Output.Write("\r\n");
    WriteIn(st.Output, Yellow, "READ ONLY ");
    st.Output.Write("File...O.K? (Y/N/Esc) ");
    const char key = st.Keys.ReadKey();
    if (key == Esc) AbortAtQuestion(st);
    if (UpCase(key) == 'Y') Remove(st, S, PathName);
    else st.Output.Write("\r\n");
    return;
  }
  if (Respond == 'Y') Remove(st, S, PathName);
  else st.Output.Write("\r\n");
}

}  // namespace delvo
