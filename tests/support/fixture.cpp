// Scratch trees and run helpers shared by the tests.
#include "support/fixture.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "linux/linux_platform.h"
#include "run/run.h"

namespace delvo::testing {

std::string ScratchRoot();  // test_main.cpp

namespace {

// Makes the missing parents of `path` below `root`, noting each directory made.
void MakeParents(const std::string& root, const std::string& path, std::map<std::string, int64_t>& dirTimes) {
  // Each slash after the root ends one parent: "A/B/F.TXT" makes A and then A/B. With a trailing
  // slash, as in "A/", the directory itself is made here too.
  for (size_t i = root.size() + 1; i < path.size(); ++i) {
    if (path[i] != '/') continue;
    const std::string dir = path.substr(0, i);
    // mkdir fails for a directory that exists, so a time already noted for it stays.
    if (::mkdir(dir.c_str(), 0755) == 0) dirTimes.emplace(dir, DefaultMTime);
  }
}

}  // namespace

std::string NewScratchDir() {
  static int counter = 0;
  // The counter runs through the whole process, so no two calls share a folder.
  const std::string dir = ScratchRoot() + "/" + std::to_string(++counter);
  ::mkdir(dir.c_str(), 0755);
  return dir;
}

OpenScratchDir::OpenScratchDir() {
  // An array rather than a literal, because mkdtemp writes the chosen name over the X's.
  char tmpl[] = "/tmp/delvo-open-XXXXXX";
  // mkdtemp gives the folder mode 0700, which would keep other users out.
  if (::mkdtemp(tmpl) == nullptr || ::chmod(tmpl, 0755) != 0) throw std::runtime_error("cannot make a folder in /tmp");
  path_ = tmpl;
}

OpenScratchDir::~OpenScratchDir() {
  // With an error code remove_all reports failure without throwing, which a destructor must not
  // do.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

int64_t UtcTime(int year, int month, int day, int hour, int min, int sec) {
  std::tm tm{};
  // tm counts years from 1900 and months from 0, so March 1993 is 93 and 2. timegm then reads the
  // fields as UTC whatever TZ says.
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = min;
  tm.tm_sec = sec;
  return static_cast<int64_t>(timegm(&tm));
}

std::string MakeTree(const std::vector<TreeEntry>& entries) {
  const std::string root = NewScratchDir();
  std::map<std::string, int64_t> dirTimes;
  for (const TreeEntry& e : entries) {
    const std::string path = root + "/" + e.Path;
    MakeParents(root, path, dirTimes);
    // As 0 asks for the default, an entry cannot be given the epoch itself as its time.
    const int64_t mtime = e.MTime == 0 ? DefaultMTime : e.MTime;
    if (!e.Path.empty() && e.Path.back() == '/') {
      const std::string dir = path.substr(0, path.size() - 1);
      ::mkdir(dir.c_str(), 0755);
      // Assigned, not emplaced: MakeParents has usually noted the default for this directory
      // already, and the entry's own time must win.
      dirTimes[dir] = mtime;
      continue;
    }
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) throw std::runtime_error("cannot create " + path);
    // A size of 0 or more ignores Content. An empty file needs Size 0, since empty Content with
    // Size -1 gives "x".
    if (e.Size >= 0) {
      if (::ftruncate(fd, e.Size) != 0) throw std::runtime_error("cannot size " + path);
    } else {
      const std::string content = e.Content.empty() ? "x" : e.Content;
      if (::write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size()))
        throw std::runtime_error("cannot write " + path);
    }
    ::close(fd);
    // Set after the content is written, as writing would change the time again.
    struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
    // Comes last, when the file no longer has to be opened for writing.
    if (e.ReadOnly) ::chmod(path.c_str(), 0444);
  }
  // Directory times last: creating their entries changed them.
  for (const auto& [dir, mtime] : dirTimes) {
    struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
    ::utimensat(AT_FDCWD, dir.c_str(), times, 0);
  }
  return root;
}

std::string DriveFor(char letter, const std::string& root) { return std::string(1, letter) + ":=" + root; }

// A file that cannot be opened gives an empty string, just as an empty one does.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool Exists(const std::string& path) {
  struct stat st;
  // lstat does not follow links, so a link whose target is gone still exists.
  return ::lstat(path.c_str(), &st) == 0;
}

namespace {

FileServicesSetup HarnessSetup(const std::string& drives, const std::string& cwd,
                               std::map<std::string, std::string> env) {
  FileServicesSetup setup = MakeHostSetup(drives, cwd);
  // Replaces whatever environment the host setup came with, so a test sees only the variables it
  // passes.
  setup.Environment = std::move(env);
  return setup;
}

}  // namespace

StateHarness::StateHarness(const std::string& drives, const std::string& cwd, std::map<std::string, std::string> env)
    : StateHarness(HarnessSetup(drives, cwd, std::move(env))) {}

// Members are initialised in the order they are declared: Bundle needs Screen, Files and Args
// before it, and St needs Bundle. The notice hook keeps `this`, so the harness must stay where it
// was built.
StateHarness::StateHarness(FileServicesSetup setup)
    : Files(std::move(setup)),
      Bundle{Files, Screen, Screen, Args, {}, [this](std::string_view line) { Notices.emplace_back(line); }},
      St(Bundle) {
  St.Out = std::make_unique<StringTextOut>(Stdout);
}

int RowColor(const TestConsole& screen, int r, int from, int to) {
  const int color = screen.ColorAt(r, from);
  for (int c = from + 1; c <= to; ++c) {
    if (screen.ColorAt(r, c) != color) return -1;
  }
  return color;
}

RunResult RunInProcess(const InProcessRun& run, TestConsole& screen) {
  std::string cwd = run.Cwd;
  if (cwd.empty()) {
    // Takes the text between the first "=" and the first ";": "C:=/a;D:=/b" gives "/a". A table
    // without "=" gives "/".
    const size_t eq = run.Drives.find('=');
    const size_t semi = run.Drives.find(';');
    cwd = eq == std::string::npos
              ? "/"
              : run.Drives.substr(eq + 1, semi == std::string::npos ? std::string::npos : semi - eq - 1);
  }
  FileServicesSetup setup = MakeHostSetup(run.Drives, cwd);
  setup.Environment = run.Env;
  RunResult result;
  // This hook and the two below write into `result` by reference, so it must outlive the run. The
  // setup has to be complete before it is moved into the file services.
  setup.OpenStdout = [&result] { return std::make_unique<StringTextOut>(result.Stdout); };
  FileServices files(std::move(setup));
  screen.PushKeys(run.Keys);
  // A later report replaces the earlier one, while notices add up.
  Platform platform{files, screen, screen, run.Args,
                    [&result](std::string_view line) { result.Report.assign(line); },
                    [&result](std::string_view line) { result.Notices.emplace_back(line); }};
  result.ExitCode = RunDelvo(platform);
  return result;
}

BinaryResult RunBinary(const BinaryRun& run) {
  const std::string outFile = run.StdoutPath.empty() ? NewScratchDir() + "/stdout" : run.StdoutPath;
  const std::string errFile = NewScratchDir() + "/stderr";
  const std::string inFile = NewScratchDir() + "/stdin";
  {
    // The block closes the stream, so the input is on disk before the child opens it. Plain files
    // for all three streams also mean that neither side can block on a full pipe.
    std::ofstream in(inFile, std::ios::binary);
    in << run.Input;
  }
  std::map<std::string, std::string> env = {{"PATH", "/usr/bin:/bin"}, {"TZ", "UTC"}, {"NO_COLOR", "1"}};
  // A variable the test gives replaces the pinned one of the same name.
  for (const auto& [k, v] : run.Env) env[k] = v;
  std::vector<std::string> envText;
  for (const auto& [k, v] : env) envText.push_back(k + "=" + v);

  const std::string binary = run.Binary.empty() ? DELVO_BINARY : run.Binary;
  // The child leaves only through execve or _exit, so it never returns into the test runner. Its
  // codes 121, 122, 126 and 127 tell which step failed: ids, descriptor limit, directory or start.
  const pid_t pid = ::fork();
  if (pid == 0) {
    // No controlling terminal: the console goes to standard error.
    ::setsid();
    // Opened before the ids are dropped, since the other user may not enter the scratch folder.
    const int in = ::open(inFile.c_str(), O_RDONLY);
    const int out = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    for (const int fd : {in, out, err}) {
      if (fd > 2) ::close(fd);
    }
    // Groups first and the user last: once the uid is given up, the process may no longer change
    // its groups.
    if (run.AsNobody && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(121);
    if (run.OpenFiles > 0) {
      const struct rlimit limit = {static_cast<rlim_t>(run.OpenFiles), static_cast<rlim_t>(run.OpenFiles)};
      if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(122);
    }
    // Done as the final user, so with AsNobody that user must be able to enter the directory.
    if (!run.Cwd.empty() && ::chdir(run.Cwd.c_str()) != 0) ::_exit(126);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(binary.c_str()));
    for (const std::string& a : run.Args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // Holds pointers into envText, which is complete by now and must not grow before execve.
    std::vector<char*> envp;
    for (std::string& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);
    ::execve(binary.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  int status = 0;
  struct rusage usage {};
  ::wait4(pid, &status, 0, &usage);
  BinaryResult result;
  // wait4 measures this one child, where getrusage would give the largest of all children so far.
  // Linux counts ru_maxrss in KiB.
  result.PeakKiB = usage.ru_maxrss;
  // A death by signal is shown as a shell shows it: signal 9 gives 137.
  result.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  struct stat st;
  // A device such as /dev/full is never read back.
  if (::stat(outFile.c_str(), &st) == 0 && S_ISREG(st.st_mode)) result.Stdout = ReadFile(outFile);
  result.Stderr = ReadFile(errFile);
  return result;
}

}  // namespace delvo::testing
