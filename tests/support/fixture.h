// Test fixtures: scratch trees on the host, whole runs in this process or of the built binary.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "listing/state.h"
#include "dos/file_services.h"
#include "support/string_text_out.h"
#include "support/test_console.h"

namespace delvo::testing {

// One path of a tree, relative to its root; a trailing "/" makes a directory.
struct TreeEntry {
  std::string Path;
  int64_t Size = -1;         // -1: the default content "x"; larger sizes are made sparse
  int64_t MTime = 0;         // seconds since the epoch (UTC in tests); 0: 1993-03-07 09:05
  bool ReadOnly = false;
  std::string Content;       // used when Size is -1 and this is not empty
};

// A fresh numbered folder under the test run's scratch folder.
std::string NewScratchDir();

// A folder of its own under /tmp that other users may enter (the scratch
// folder is root's alone), removed with all it holds when this goes.
class OpenScratchDir {
 public:
  OpenScratchDir();
  ~OpenScratchDir();
  OpenScratchDir(const OpenScratchDir&) = delete;
  OpenScratchDir& operator=(const OpenScratchDir&) = delete;
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// Builds the tree under a fresh folder and returns that folder's path.
std::string MakeTree(const std::vector<TreeEntry>& entries);

// "X:=PATH" for the drive table.
std::string DriveFor(char letter, const std::string& root);

std::string ReadFile(const std::string& path);
bool Exists(const std::string& path);

struct RunResult {
  int ExitCode = 0;
  std::string Stdout;
  std::string Report;  // what went to standard error as the failure report
  std::vector<std::string> Notices;  // notice lines for standard error, without "DELVO: "
};

// A whole run in this process, on the test screen. The drive table and the
// working directory give the file services; `env` is the whole environment.
struct InProcessRun {
  std::vector<std::string> Args;
  std::string Drives;                       // DELVO_DRIVES form
  std::string Cwd;                          // default: the first drive's directory
  std::map<std::string, std::string> Env;   // DELVO, PATH, ...
  std::string Keys;                         // queued on the test screen
  int Rows = 25;
};
RunResult RunInProcess(const InProcessRun& run, TestConsole& screen);

// The built binary, without a terminal: standard input from `input`,
// the given environment added to a pinned one.
struct BinaryRun {
  std::vector<std::string> Args;
  std::map<std::string, std::string> Env;
  std::string Cwd;
  std::string Input;
  std::string StdoutPath;  // when set, standard output goes to this file (read back when a regular file)
  std::string Binary;      // default: the built delvo
  bool AsNobody = false;   // the child drops to uid and gid 65534 first (needs root)
  int OpenFiles = 0;       // when set, the child's descriptor limit (as ulimit -n)
};
struct BinaryResult {
  int ExitCode = 0;
  std::string Stdout;
  std::string Stderr;
  long PeakKiB = 0;  // the child's peak resident memory
};
BinaryResult RunBinary(const BinaryRun& run);

// A run state over the given drive table, without a run: for testing one
// routine (a listing line, a walk) on its own. The listing goes to Stdout.
struct StateHarness {
  explicit StateHarness(const std::string& drives = "", const std::string& cwd = "/",
                        std::map<std::string, std::string> env = {});
  // Over drives a test made itself.
  explicit StateHarness(FileServicesSetup setup);
  std::string Stdout;
  std::vector<std::string> Notices;  // notice lines for standard error, without "DELVO: "
  TestConsole Screen;
  FileServices Files;
  std::vector<std::string> Args;
  Platform Bundle;
  RunState St;
};

// The colour of the cells of row r from column `from` to `to` when they all
// have the same; -1 otherwise.
int RowColor(const TestConsole& screen, int r, int from, int to);

// How the console's plain lines and the reports on standard error end: LF
// alone on Linux, CR LF on Windows.
#ifdef _WIN32
inline const std::string ErrLineEnd = "\r\n";
#else
inline const std::string ErrLineEnd = "\n";
#endif

// 1993-03-07 09:05:00 UTC, the default time stamp of fixture entries.
constexpr int64_t DefaultMTime = 731495100;

// Seconds since the epoch of a UTC date and time.
int64_t UtcTime(int year, int month, int day, int hour, int min, int sec = 0);

}  // namespace delvo::testing
