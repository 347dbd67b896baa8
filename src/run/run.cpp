// The run sequence: options, banner, sink, header, the walks of one mode, totals.
#include "run/run.h"

#include "delete/held_erases.h"
#include "listing/paging.h"
#include "dos/break_flag.h"
#include "dos/dos_error.h"
#include "dos/shown_text.h"
#include "dos/run_end.h"
#include "run/mask_pass.h"
#include "run/options.h"
#include "run/program_listing.h"
#include "run/screens.h"
#include "utils/utils.h"
#include "walks/search.h"

namespace delvo {

void FSplit(const std::string& path, std::string& Dir, std::string& Name, std::string& Ext) {
  const size_t cut = path.find_last_of("\\:");
  // The directory part is kept whole: paths are never cut.
  Dir = cut == std::string::npos ? "" : path.substr(0, cut + 1);
  const std::string rest = cut == std::string::npos ? path : path.substr(cut + 1);
  const size_t dot = rest.find('.');
  // Name and extension are kept whole too: a cut mask would select files
  // the user did not name ("*.html" would take page.htm).
  Name = rest.substr(0, dot);
  Ext = dot == std::string::npos ? "" : rest.substr(dot);
}

void NormaliseSpecification(RunState& st) {
  FSplit(st.Opt.Param1, st.Dir, st.Name, st.Ext);
  if (st.Ext.empty() || st.Ext == ".") st.Ext = ".*";
  // assign() rather than "=": GCC 12 at -O3 warns falsely (-Wrestrict) on the latter.
  if (st.Name.empty()) st.Name.assign(1, '*');
  if (st.Dir.empty() || st.Dir.back() != '\\') st.Dir += '\\';
  st.Mask.assign(st.Name).append(st.Ext);
  if (st.Opt.Upper) Caps(st.Mask);
  else Nocaps(st.Mask);
}

std::string HeaderLine(const RunState& st) {
  std::string line = "Searching for " + ShownText(st.Mask);
  if (st.Opt.CheckAll) line += " on all hard drives";
  else if (st.Opt.CheckPath) line += " in the PATH environment variable";
  else if (st.Dir == "\\") line += " in all subdirectories";
  else line += " in " + ShownText(st.Dir);
  return line;
}

namespace {

bool DeleteMode(const RunState& st) { return st.Opt.DeletePrompt || st.Opt.DeleteNoPrompt; }

void OpenSink(RunState& st) {
  if (st.Opt.WriteToLog) {
    st.Output.Write("\r\n");
    st.Output.Write("Sending output to ");
    WriteIn(st.Output, White, "DELVO.LOG\r\n");
    // The notice comes first, so it shows even when the file cannot be made.
    st.Out = st.Files.Rewrite("DELVO.LOG");
  } else {
    st.Out = st.Files.Rewrite("");
  }
}

void WriteHeader(RunState& st) {
  st.Output.Write("\r\n");
  st.Out->Write(HeaderLine(st) + "\r\n");
  st.N = 0;
  if (st.Opt.CheckArch) st.Out->Write("Searching for set archive bit\r\n");
  st.Out->Write("\r\n");
}

// The start directory as the user typed it, before the case change: the
// walk shows it in the chosen case but resolves it as typed, so an exact
// spelling wins. A host path as the file specification ("/home/u/*.c",
// "./*.bak") is first turned into the DOS path on the drive that holds it.
// Outside /A and /P, a drive or directory that is not there, or that cannot
// be told to be there, ends the run here, before anything is searched or the
// log is made; one that is there but cannot be read is walked, and said.
std::string ResolveStart(RunState& st) {
  const bool dirCounts = !st.Opt.CheckAll && !st.Opt.CheckPath;
  std::string word = st.Args.empty() ? std::string() : st.Args[0];
  std::string dos;
  switch (st.Files.TranslateHostPath(word, dos)) {
    case HostWord::OnADrive:
      word = dos;
      break;
    case HostWord::OnNoDrive:
      if (dirCounts) {
        FailIo(InvalidDrive, "cannot search " + ShownText(word.substr(0, word.rfind('/') + 1)),
               "the directory is on no drive");
      }
      word.erase(0, word.rfind('/') + 1);  // only the name counts
      break;
    case HostWord::NotAHostPath:
      break;
  }
  if (st.Args.empty() || word != st.Args[0]) {
    st.Opt.Param1 = word;
    if (st.Opt.Upper) Caps(st.Opt.Param1);
    else Nocaps(st.Opt.Param1);
  }
  std::string dir, name, ext;
  FSplit(word, dir, name, ext);
  if (dir.empty() || dir.back() != '\\') dir += '\\';
  if (!dirCounts) return dir;

  // Named in the case shown, as the header shows it.
  const size_t cut = st.Opt.Param1.find_last_of("\\:");
  std::string shownDir = cut == std::string::npos ? std::string() : st.Opt.Param1.substr(0, cut + 1);
  if (shownDir.empty() || shownDir.back() != '\\') shownDir += '\\';
  const std::string rest = cut == std::string::npos ? st.Opt.Param1 : st.Opt.Param1.substr(cut + 1);
  int error = 0;
  switch (st.Files.LookUpDirectory(dir, error)) {
    case DirectoryLookup::Found:
    // There but not readable: the walk says so, as of any directory it cannot read.
    case DirectoryLookup::Unreadable:
      break;
    case DirectoryLookup::NoSuchDrive: {
      std::string letter(1, dir.size() >= 2 && dir[1] == ':' ? dir[0] : st.Files.CurrentDrive());
      Caps(letter);
      throw RunEnd{InvalidDrive, "invalid drive " + ShownText(letter) + ":"};
    }
    case DirectoryLookup::WorkingDirectoryUnknown:
      FailIo(PathNotFound, "cannot search " + ShownText(shownDir + rest), "the working directory is unknown");
      break;
    case DirectoryLookup::NotFound:
      FailIo(PathNotFound, "cannot search " + ShownText(shownDir));
    case DirectoryLookup::CannotTell:
      FailIo(error, "cannot search " + ShownText(shownDir));
  }
  return dir;
}

void AllDrives(RunState& st, MaskPass& pass) {
  for (st.Y = 3; st.Y <= 26; ++st.Y) {
    st.DriveNum = DeleteMode(st) ? st.Files.DiskSize(st.Y) : st.Files.DiskFree(st.Y);
    // A drive of the table that cannot tell its size (a FAT it cannot count)
    // is searched all the same: what the walk cannot read there, it says.
    if (st.DriveNum == -1 && !st.Files.HoldsDrive(st.Y)) continue;
    st.TempEnv.assign(1, static_cast<char>(64 + st.Y)).append(":\\");
    Search(st, st.TempEnv, pass);
  }
}

void PathDirectories(RunState& st, MaskPass& pass) {
  st.PathEnv = st.Files.GetEnv("PATH");
  if (st.PathEnv.empty()) {
    st.Output.Write("\r\n");
    st.Output.Write("PATH environment variable not set!\r\n");
    st.Out->Close();
    CursorOn(st.Output, st.CursorSize);
    throw RunEnd{0, {}};
  }
  while (!st.PathEnv.empty()) {
    const size_t semi = st.PathEnv.find(';');
    st.TempEnv = st.PathEnv.substr(0, semi);
    st.PathEnv.erase(0, semi == std::string::npos ? st.PathEnv.size() : semi + 1);
    // An empty component names no directory: it is skipped.
    if (st.TempEnv.empty()) continue;
    if (st.TempEnv.back() != '\\') st.TempEnv += '\\';
    Search_Path(st, StoredRoot(st, st.TempEnv), pass);
  }
}

void WriteTotals(RunState& st) {
  st.Out->Write("\r\n");
  if (DeleteMode(st)) {
    st.Out->Write(std::to_string(st.Total) + " file(s) deleted for " + std::to_string(st.DelBytes) +
                  " total byte(s)\r\n");
  } else {
    st.Out->Write(std::to_string(st.N) + " file(s) found occupying " + std::to_string(st.Bytes) + " byte(s)\r\n");
  }
}

// The words that ask for the help screen; as a file specification neither
// could find anything.
bool IsHelpWord(const std::string& word) { return word == "/?" || word == "-?"; }

// The help and the version as plain text on standard output, for "| less"
// and "> file": no screen is cleared and the console is not written to.
// True when the first word asked for one of them.
bool PlainTextAnswer(RunState& st) {
  if (st.Args.empty()) return false;
  const std::string& word = st.Args[0];
  if (word != "--help" && word != "-h" && word != "--version") return false;
  // Held in Out, so that a failed write is abandoned like the listing's.
  st.Out = st.Files.Rewrite("");
  st.Out->Write(word == "--version" ? PlainVersion() : PlainHelp(st.Files.HelpNotes()));
  st.Out->Close();
  return true;
}

// --print0 and --json: the walks and the selection of a listing run, with
// no screen at all (no banner, header, progress, pause or totals) and
// nothing but the records on standard output.
void ListForPrograms(RunState& st) {
  Init(st);
  RefuseForPrograms(st);
  for (const std::string& notice : st.Opt.Ignored) st.Notice(notice);
  const std::string start = ResolveStart(st);
  st.Out = st.Files.Rewrite("");
  NormaliseSpecification(st);
  if (!st.Opt.CheckPath) st.Files.ExpectTreeWalks(st.Mask, st.Opt.TestCompress);
  ProgramListingPass pass;
  if (st.Opt.CheckAll) AllDrives(st, pass);
  else if (st.Opt.CheckPath) PathDirectories(st, pass);
  else Search(st, StoredRoot(st, start), pass);
  st.Out->Close();
}

void RunSequence(RunState& st) {
  if (PlainTextAnswer(st)) return;
  if (ListsForPrograms(st.Args)) return ListForPrograms(st);
  // The options first (they touch nothing): a delete run with a word it
  // does not understand ends before the console is touched.
  Init(st);
  const bool helpOnly = st.Args.empty() || IsHelpWord(st.Args[0]);
  if (!helpOnly && !st.Opt.DeleteRefusal.empty()) throw RunEnd{InvalidParameter, st.Opt.DeleteRefusal};
  CursorOff(st.Output, st.CursorSize);
  st.Output.ClrScr();
  st.Bytes = 0;
  MainScreen(st);
  // Below the banner, which the cleared screen starts with; before the
  // header, so that each notice stands next to the command it is about.
  for (const std::string& notice : st.Files.TableNotices()) st.Notice(notice);
  for (const std::string& notice : st.Opt.Ignored) st.Notice(notice);
  if (st.Args.empty() || IsHelpWord(st.Args[0])) HelpScreen(st);
  const std::string start = ResolveStart(st);
  OpenSink(st);
  NormaliseSpecification(st);
  WriteHeader(st);
  if (DeleteMode(st)) {
    st.Files.PrepareForDeleting();
    HoldConfirmations(st);
  }
  // The tree walks may be read ahead; the PATH walk reads one directory each.
  if (!st.Opt.CheckPath) st.Files.ExpectTreeWalks(st.Mask, st.Opt.TestCompress);
  // The run chooses what its walks do with an entry.
  ListingPass listing;
  DeletingPass deleting(st.Opt.CheckPath);
  MaskPass& pass = DeleteMode(st) ? static_cast<MaskPass&>(deleting) : listing;
  if (st.Opt.CheckAll) AllDrives(st, pass);
  else if (st.Opt.CheckPath) PathDirectories(st, pass);
  else Search(st, start, pass);
  if (DeleteMode(st)) {
    // The erases held back are written out before the totals count them.
    WriteHeldErases(st);
    std::string report;
    if (const int err = st.Files.FinishDeleting(report); err != 0) throw RunEnd{err, report};
  }
  st.Output.ClrEol();
  WriteTotals(st);
  st.Out->Close();
  CursorOn(st.Output, st.CursorSize);
}

// Restores what the run changed, however it ends.
class RunGuard {
 public:
  RunGuard(RunState& st, const Platform& platform) : st_(st), platform_(platform) {}
  ~RunGuard() {
    // Erases still held are written before the console's last lines go out
    // (the run entry has done so and said how it went, unless it never got there).
    std::string ignored;
    (void)FinishHeldErases(st_, ignored);
    if (st_.Out) st_.Out->Abandon();
    // A failed file operation or a break leaves the run anywhere: the cursor
    // comes back with the shape it had, and the colour to its resting value.
    if (st_.CursorSize != 0 && (st_.Output.CursorShape() & 0x2000) != 0) CursorOn(st_.Output, st_.CursorSize);
    st_.Output.TextColor(LightGray);
    platform_.Output.EndRun();
    platform_.Keys.EndRun();
  }
  RunGuard(const RunGuard&) = delete;
  RunGuard& operator=(const RunGuard&) = delete;

 private:
  RunState& st_;
  const Platform& platform_;
};

}  // namespace

int RunDelvo(const Platform& platform) {
  // The break flag is not cleared here: a signal that came while the
  // platform was made still ends this run.
  RunState st(platform);
  std::string report;
  std::vector<std::string> unfinished;
  int code = 0;
  {
    RunGuard guard(st, platform);
    try {
      RunSequence(st);
    } catch (const RunEnd& end) {
      code = end.ExitCode;
      report = end.Report;
    }
    // However the run ended (Esc, break, a failed erase or log write), the
    // erases it made are written out: the entries still held, then the
    // batch, so that no chain is freed under an entry. A failure to do so
    // is the run's own when it had not failed already, and said in any case.
    const auto finish = [&](int err, std::string&& said) {
      if (err != 0 && code == 0) {
        code = err;
        report = std::move(said);
      } else if (!said.empty()) {
        unfinished.push_back(std::move(said));
      }
    };
    std::string said;
    int err = FinishHeldErases(st, said);
    finish(err, std::move(said));
    said.clear();
    err = st.Files.FinishDeleting(said);
    finish(err, std::move(said));
  }
  if (!report.empty() && platform.ReportError) platform.ReportError(report);
  for (const std::string& more : unfinished) {
    if (platform.ReportError) platform.ReportError(more);
  }
  return code;
}

}  // namespace delvo
