// The delete question for one listed file: ask (or take yes), erase, confirm and count.
#include "delete/delete_file.h"

#include <algorithm>

#include "delete/held_erases.h"
#include "listing/line.h"
#include "listing/paging.h"
#include "dos/ascii.h"
#include "dos/dos_error.h"
#include "dos/shown_text.h"
#include "utils/utils.h"

namespace delvo {

namespace {

[[noreturn]] void AbortAtQuestion(RunState& st) {
  st.Output.Write("\r\n");
  AbortSearch(st);
}

void Remove(RunState& st, const SearchRec& S, const std::string& PathName) {
  // The file's listing line is on the log before the file goes: a line that
  // cannot be written ends the run with the file still there.
  if (st.Opt.WriteToLog) st.Out->Flush();
  // The erase takes the entry as listed, read-only or not: the user has
  // answered for it, and its attributes are never touched on the way.
  // On an image the entry's write may wait with others of its sector; the
  // confirmation below then waits with it in the console.
  const int err = EraseListed(st, S, PathName);
  if (err == EntryChanged) {
    FailIo(FileNotFound, "cannot delete " + ShownText(PathName + S.Name), "the file changed since it was listed");
  }
  if (err != 0) FailIo(err, "cannot delete " + ShownText(PathName + S.Name));
  st.Output.Write("----> File Deleted\r\n");
  if (st.Opt.WriteToLog) {
    // On the log before the next file is offered.
    st.Out->Write("----> File Deleted \r\n");
    st.Out->Flush();
  }
  st.DelBytes += S.Size;
  st.Total += 1;
}

}  // namespace

bool IsOwnFile(RunState& st, const SearchRec& S) {
  const auto& own = st.Files.OwnFiles();
  if (own.empty()) return false;
  const FileId id = S.Dir->IdAt(S.Index);
  return id.Known() && std::find(own.begin(), own.end(), id) != own.end();
}

std::string EchoLine(const SearchRec& S, const DateTime& T, const std::string& PathName, bool upper) {
  // Control characters show as "?": the user answers for the file shown.
  // Name, size and directory as the listing line has them, the date day first.
  std::string line;
  AppendNameColumn(line, S.Name, upper);
  line += ' ';
  AppendNumber(line, S.Size, 8);
  line += "  ";
  AppendNumber(line, T.Day, 3);
  line += '/';
  AppendNumber(line, T.Month, 2, '0');
  line += '/';
  AppendNumber(line, T.Year, 4);
  line += ' ';
  AppendNumber(line, T.Hour, 2);
  line += ':';
  AppendNumber(line, T.Min, 2, '0');
  line += "   ";
  AppendDirectoryColumn(line, PathName);
  return line;
}

void DeleteFile(RunState& st, const SearchRec& S, const DateTime& T, const std::string& PathName, char& Respond,
                std::string_view Listed) {
  // Only y and Y mean yes and only Esc aborts: every other key keeps the file.
  Respond = 'N';
  if (st.Opt.WriteToLog) st.Output.Write(EchoLine(S, T, PathName, st.Opt.Upper));
  // A question names what it asks about: when the listing line went to a
  // file or a pipe, the console shows it first, as the screen would have;
  // and standard output is written out, so that "| tee list" shows it too.
  bool named = st.Opt.WriteToLog || st.ListingOnScreen;
  const auto beforeQuestion = [&] {
    st.Out->Flush();
    if (named) return;
    named = true;
    st.Output.Write(Listed);
  };
  if (st.Opt.DeletePrompt) {
    beforeQuestion();
    WriteIn(st.Output, White, "DELETE ");
    st.Output.Write("(Y/N/Esc)? ");
    const char key = st.Keys.ReadKey();
    if (key == Esc) AbortAtQuestion(st);
    Respond = AsciiUpper(key);
  } else {
    Respond = 'Y';
  }

  if ((S.Attr & ReadOnly) && Respond == 'Y') {
    beforeQuestion();
    st.Output.Write("\r\n");
    WriteIn(st.Output, Yellow, "READ ONLY ");
    st.Output.Write("File...O.K? (Y/N/Esc) ");
    const char key = st.Keys.ReadKey();
    if (key == Esc) AbortAtQuestion(st);
    if (AsciiUpper(key) == 'Y') Remove(st, S, PathName);
    else st.Output.Write("\r\n");
    return;
  }
  if (Respond == 'Y') Remove(st, S, PathName);
  else st.Output.Write("\r\n");
}

}  // namespace delvo
