// The listing for programs: what it refuses, its roots and its records.
#include "run/program_listing.h"

#include "dos/ascii.h"
#include "dos/dos_error.h"
#include "dos/shown_text.h"
#include "dos/run_end.h"
#include "listing/program_line.h"
#include "run/options.h"

namespace delvo {

namespace {

[[noreturn]] void Refuse(std::string report) { throw RunEnd{InvalidParameter, std::move(report)}; }

// A DOS path that starts at a drive's root ("X:\...").
bool IsAbsoluteDosPath(const std::string& path) { return path.size() >= 3 && path[1] == ':' && path[2] == '\\'; }

}  // namespace

void RefuseForPrograms(const RunState& st) {
  const std::string first = st.Args.empty() ? std::string() : st.Args[0];
  if (IsProgramListingWord(first)) {
    Refuse(first + " comes after the file specification, as in delvo '*.bak' " + first);
  }
  if (st.Opt.Print0 && st.Opt.Json) Refuse("--print0 and --json are two listings: give one of them");
  const std::string word(st.Opt.Json ? JsonWord : Print0Word);
  // The command line alone, to tell a switch that comes from DELVO.
  const Options own = ParseOptions(st.Args, "");
  struct Screen {
    bool On;
    bool OnOwnLine;
    const char* Switch;
    const char* Why;
  };
  const Screen screens[] = {
      {st.Opt.DeletePrompt, own.DeletePrompt, "/D", "a listing for programs never deletes"},
      {st.Opt.DeleteNoPrompt, own.DeleteNoPrompt, "/DY", "a listing for programs never deletes"},
      {st.Opt.WriteToLog, own.WriteToLog, "/L", "it goes to standard output, never to DELVO.LOG"},
      {st.Opt.MaxBreak != 0, own.MaxBreak != 0, "/B", "it never pauses"},
  };
  for (const Screen& s : screens) {
    if (!s.On) continue;
    std::string report = word + " does not go with " + s.Switch + ": " + s.Why;
    if (!s.OnOwnLine) report += std::string(" (") + s.Switch + " is set in DELVO; /I leaves DELVO out)";
    Refuse(report);
  }
}

std::string StoredRoot(RunState& st, const std::string& root) {
  if (!st.Opt.ForPrograms()) return root;
  std::string stored = st.Files.StoredSpelling(root);
  if (stored.empty()) return root;
  // The drive letter as the listing shows it; the names as stored.
  stored[0] = st.Opt.Upper ? AsciiUpper(stored[0]) : AsciiLower(stored[0]);
  return stored;
}

bool ProgramListingPass::TakesDirectories(const RunState& st) const { return st.Opt.CheckDir; }

void ProgramListingPass::EnterDirectory(RunState& st, const std::string& PathName) {
  dir_ = PathName;
  // The walk's paths start at its root, which StoredRoot made absolute; one
  // that could not be (made anew since) is spelt now.
  std::string dos = IsAbsoluteDosPath(PathName) ? PathName : st.Files.StoredSpelling(PathName);
  if (dos.empty()) dos = PathName;
  path_ = dos;
  if (!path_.empty()) path_[0] = st.Opt.Upper ? AsciiUpper(path_[0]) : AsciiLower(path_[0]);
  pathDir_ = path_.size();

  host_.clear();
  if (IsAbsoluteDosPath(dos)) host_ = st.Files.HostRootOf(dos[0]);
  if (!host_.empty()) {
    const char sep = st.Files.HostSeparator();
    if (host_.back() != sep) host_ += sep;
    for (size_t i = 3; i < dos.size(); ++i) host_ += dos[i] == '\\' ? sep : dos[i];
  }
  hostDir_ = host_.size();
}

void ProgramListingPass::Take(RunState& st, const SearchRec& S, const std::string& PathName, const EntryFacts& facts) {
  if (S.Name == "." || S.Name == "..") return;
  if (PathName != dir_) EnterDirectory(st, PathName);
  path_.resize(pathDir_);
  path_ += S.Name;
  if (hostDir_ != 0) {
    host_.resize(hostDir_);
    host_ += S.Name;
  }
  if (st.Opt.Json) {
    FormatJsonEntry({path_, host_, &S, &facts, st.Opt.TestCompress}, line_);
  } else if (!FormatPrint0Entry(hostDir_ != 0 ? host_ : path_, line_)) {
    st.Notice("left out " + ShownText(path_) + ": the name holds a NUL byte");
    return;
  }
  st.Out->Write(line_);
}

}  // namespace delvo
