// The built program end to end, without a terminal and on a pseudo-terminal:
// standard output byte for byte, the console on standard error, and the
// ways a run fails.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <thread>

#include "support/fixture.h"
#include "support/shell.h"

namespace delvo::testing {
namespace {

// The tree of the end-to-end runs: fixed sizes and dates, a hidden directory,
// a read-only file, an empty directory.
std::string PlainTree() {
  // The files under tests/expected hold listings of this tree, so a changed size, date or name
  // here has to be followed there. IgnoredWordsAreSaidBelowTheBanner also counts on top.txt having
  // 3 bytes.
  return MakeTree({{"docs/readme.txt", 734},
                   {"docs/Notes.TXT", 0, UtcTime(2001, 10, 10, 0, 5)},
                   {"src/main.c", 120, UtcTime(1999, 12, 31, 23, 59)},
                   {"src/lib/util.c", 45, UtcTime(2010, 1, 2, 3, 4)},
                   {"src/lib/util.h", 12, UtcTime(2010, 1, 2, 3, 4), true},
                   {".hidden/secret.txt", 7},
                   {"empty/"},
                   {"top.txt", 3, UtcTime(1980, 1, 1, 0, 0)}});
}

// Compares with tests/expected/<name>; on a mismatch prints a unified diff.
void ExpectMatchesFile(const std::string& actual, const std::string& name) {
  const std::string expectedPath = std::string(DELVO_SOURCE_DIR) + "/tests/expected/" + name;
  const std::string expected = ReadFile(expectedPath);
  if (actual == expected) return;
  // The name has to be a bare file name: the scratch directory has no subdirectories, so a name
  // with a slash could not be created.
  const std::string actualPath = NewScratchDir() + "/" + name;
  std::ofstream(actualPath, std::ios::binary) << actual;
  std::string diff;
  // cat -A shows a carriage return as ^M and each line end as $, so lines that differ just in CR
  // LF against LF can be told apart. If popen fails, the diff stays empty and the mismatch is
  // still reported.
  if (FILE* p = ::popen(("diff -u '" + expectedPath + "' '" + actualPath + "' | cat -A").c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) diff.append(buf, n);
    ::pclose(p);
  }
  // This failure is not fatal: the caller goes on and still checks standard error.
  ADD_FAILURE() << "standard output differs from " << expectedPath << " (actual kept in " << actualPath
                << "):\n"
                << diff;
}

// The console's plain lines on standard error end with LF alone.
const std::string BannerOnStderr = "\nDELVO  Ver. 1.87\nEnv. Variable Not Set\n\n";

struct EndToEndCase {
  // Becomes the end of the test's name, so it must be unique among the rows and consist of
  // letters, digits and underscores.
  const char* Label;
  std::vector<std::string> Args;
  std::string Drives;  // "@" stands for the tree
  std::string Cwd;     // below the tree
  std::string Path;    // "@" stands for the tree; empty: the pinned PATH
  // The name of a file in tests/expected, not the expected text itself.
  std::string Expected;
};

void PrintTo(const EndToEndCase& c, std::ostream* os) { *os << c.Label; }

class EndToEnd : public ::testing::TestWithParam<EndToEndCase> {};

std::string Expand(std::string text, const std::string& tree) {
  // The search goes on behind the inserted path, so an "@" within the tree's own path is not
  // expanded again, which would never end. With the tree "/t", "E:=@/docs;D:=@" is replaced at 3,
  // searched from 5 and replaced again at 14.
  for (size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + tree.size()))
    text.replace(at, 1, tree);
  return text;
}

TEST_P(EndToEnd, StandardOutputIsByteForByteAndTheConsoleIsPlainLines) {
  const EndToEndCase& c = GetParam();
  const std::string tree = PlainTree();
  BinaryRun run{c.Args, {{"DELVO_DRIVES", Expand(c.Drives, tree)}}, tree + c.Cwd};
  if (!c.Path.empty()) run.Env["PATH"] = Expand(c.Path, tree);
  const BinaryResult r = RunBinary(run);
  EXPECT_EQ(r.ExitCode, 0) << r.Stderr;
  ExpectMatchesFile(r.Stdout, c.Expected);
  // Only the banner and the header's empty line: no progress, no escapes.
  EXPECT_EQ(r.Stderr, BannerOnStderr);
}

// WholeDrive and EmptyArgumentsAreNoWords share one expected file: that is how the second shows
// that empty arguments change nothing. HostPath has a directory that does not exist, one with a
// trailing slash and one given twice.
INSTANTIATE_TEST_SUITE_P(
    Runs, EndToEnd,
    ::testing::Values(
        EndToEndCase{"WholeDrive", {"*.txt"}, "C:=@", "", "", "whole_drive.txt"},
        EndToEndCase{"EmptyArgumentsAreNoWords", {"", "*.txt", ""}, "C:=@", "", "", "whole_drive.txt"},
        EndToEndCase{"DirectoryWithDirectoriesUpperCase", {"..\\src\\*.*", "/f", "/C"}, "C:=@", "/docs", "",
                     "src_full_upper.txt"},
        EndToEndCase{"AllDrives", {"*.c", "-a"}, "E:=@/docs;D:=@/src/lib;C:=@/src", "", "",
                     "all_drives.txt"},
        EndToEndCase{"HostPath", {"*.*", "/p"}, "C:=@", "", "@/src:/nowhere:@/docs/:@/src", "host_path.txt"}),
    [](const auto& row) { return std::string(row.param.Label); });

TEST(EndToEnd, LogFileHoldsTheListingAndStandardOutputNothing) {
  const std::string tree = PlainTree();
  const BinaryResult r = RunBinary({{"\\src\\*.h", "/L"}, {{"DELVO_DRIVES", "C:=" + tree}}, tree + "/docs"});
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_EQ(r.Stdout, "");
  ExpectMatchesFile(ReadFile(tree + "/docs/DELVO.LOG"), "log_file.txt");
  EXPECT_EQ(r.Stderr, "\nDELVO  Ver. 1.87\nEnv. Variable Not Set\n\nSending output to DELVO.LOG\n\n");
}

// Ignored words are said on standard error, one notice each, below the
// banner and before the header's empty line; the run goes on as before.
TEST(EndToEnd, IgnoredWordsAreSaidBelowTheBanner) {
  const std::string tree = PlainTree();
  const BinaryResult r =
      RunBinary({{"top.txt", "main.c", "/x"}, {{"DELVO_DRIVES", "C:=" + tree}, {"DELVO", "/q"}}, tree});
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_EQ(r.Stderr,
            "\nDELVO  Ver. 1.87\nEnv. Variable = /Q\n"
            "DELVO: ignored main.c: only the first word is the file specification; quote it ('*.c') so the shell "
            "does not expand it\n"
            "DELVO: ignored /x: DELVO has no such switch\n"
            "DELVO: ignored /Q in DELVO: the variable holds switches only\n"
            "\n");
  EXPECT_NE(r.Stdout.find("1 file(s) found occupying 3 byte(s)"), std::string::npos) << r.Stdout;
}

TEST(EndToEnd, OnlyEmptyArgumentsShowTheHelp) {
  const BinaryResult r = RunBinary({{""}});
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_EQ(r.Stdout, "");
  EXPECT_NE(r.Stderr.find("Command Syntax:\n"), std::string::npos) << r.Stderr;
}

// Lines of text ending in LF (CR LF counts once).
int LineCount(const std::string& text) {
  int lines = 0;
  // A last line without its LF is not counted, so a report must end in a line end to count as one
  // line.
  for (char c : text) lines += c == '\n';
  return lines;
}

TEST(Failures, FullStandardOutputEndsWith101AndOneReportWithoutATerminal) {
  const std::string tree = PlainTree();
  // The last field is where standard output goes. Opening /dev/full succeeds and writing to it
  // fails with "no space left", so the failure comes in the middle of the run.
  const BinaryResult r = RunBinary({{"*.*"}, {{"DELVO_DRIVES", "C:=" + tree}}, tree, "", "/dev/full"});
  EXPECT_EQ(r.ExitCode, 101);
  // Fatal, because substr below throws when its start lies beyond the end of the string.
  ASSERT_GE(r.Stderr.size(), BannerOnStderr.size());
  EXPECT_EQ(r.Stderr.substr(0, BannerOnStderr.size()), BannerOnStderr);
  const std::string report = r.Stderr.substr(BannerOnStderr.size());
  EXPECT_EQ(LineCount(report), 1) << report;
  EXPECT_NE(report.find("101"), std::string::npos) << report;
}

TEST(Failures, LogFileThatCannotBeCreatedEndsWith5AfterTheNotice) {
  const std::string tree = MakeTree({{"DELVO.LOG/"}, {"a.txt"}});
  const BinaryResult r = RunBinary({{"*.txt", "/l"}, {{"DELVO_DRIVES", "C:=" + tree}}, tree});
  EXPECT_EQ(r.ExitCode, 5);
  EXPECT_EQ(r.Stdout, "");
  const std::string notice = BannerOnStderr + "Sending output to DELVO.LOG\n";
  ASSERT_GE(r.Stderr.size(), notice.size()) << r.Stderr;
  EXPECT_EQ(r.Stderr.substr(0, notice.size()), notice);
  const std::string report = r.Stderr.substr(notice.size());
  EXPECT_EQ(LineCount(report), 1) << report;
  EXPECT_NE(report.find('5'), std::string::npos) << report;
}

TEST(Failures, BrokenPipeEndsWith101WithoutAReport) {
  const std::string tree = PlainTree();
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // The reader is gone before the program starts: every write finds no reader.
  ::close(fds[0]);
  const std::string errFile = NewScratchDir() + "/stderr";
  const std::string drives = "DELVO_DRIVES=C:=" + tree;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();
    ::dup2(fds[1], 1);
    const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(err, 2);
    const int in = ::open("/dev/null", O_RDONLY);
    ::dup2(in, 0);
    char* argv[] = {const_cast<char*>(DELVO_BINARY), const_cast<char*>("*.*"), nullptr};
    // This is the program's entire environment. DELVO cannot leak in from the shell that runs the
    // tests, which the banner text relies on.
    char* envp[] = {const_cast<char*>(drives.c_str()), const_cast<char*>("TZ=UTC"), nullptr};
    ::execve(DELVO_BINARY, argv, envp);
    ::_exit(127);
  }
  ::close(fds[1]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // With SIGPIPE at its default action the first write would kill the program. A normal exit shows
  // that it got the failed write back as an error.
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 101);
  EXPECT_EQ(ReadFile(errFile), BannerOnStderr);
}

// Runs the binary with a pseudo-terminal as its controlling terminal (and
// standard input), standard output to `stdoutPath`, standard error to a file.
struct TerminalRun {
  // Stays -1 when no pseudo-terminal could be set up; a program ended by a signal gives 128 plus
  // the signal's number, 137 for SIGKILL.
  int ExitCode = -1;
  std::string Stderr;
  std::string Screen;
};

TerminalRun RunOnTerminal(const std::vector<std::string>& args, const std::string& drives, const std::string& cwd,
                          const std::string& stdoutPath) {
  TerminalRun result;
  // O_NOCTTY keeps the test process from taking this terminal as its own. The slave side can be
  // opened only after grantpt and unlockpt.
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return result;
  const std::string slaveName = ::ptsname(master);
  struct winsize ws{};
  ws.ws_row = 25;
  ws.ws_col = 80;
  const std::string errFile = NewScratchDir() + "/stderr";
  const std::string drivesVar = "DELVO_DRIVES=" + drives;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();
    // This works because setsid came first: a session leader without a controlling terminal gets
    // one by opening it without O_NOCTTY.
    const int slave = ::open(slaveName.c_str(), O_RDWR);  // becomes the controlling terminal
    ::ioctl(slave, TIOCSWINSZ, &ws);
    const int out = ::open(stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(slave, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    // 126 for a failed chdir and 127 for a failed execve keep a broken setup apart from the 101
    // the test expects of the program.
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    std::vector<char*> argv{const_cast<char*>(DELVO_BINARY)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    char* envp[] = {const_cast<char*>(drivesVar.c_str()), const_cast<char*>("TZ=UTC"),
                    const_cast<char*>("TERM=xterm"), nullptr};
    ::execve(DELVO_BINARY, argv.data(), envp);
    ::_exit(127);
  }
  // Drain the terminal until the child is gone (bounded: 10 seconds).
  int status = 0;
  // The clock counts whole seconds and the test below is "greater than", so the kill comes after
  // 10 to 11 seconds.
  const time_t deadline = std::time(nullptr) + 10;
  for (;;) {
    // Reading while the program runs is necessary: once the terminal's buffer is full, its writes
    // would block and it would never end. The 50 ms limit lets a silent program's exit be noticed
    // too.
    struct pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, 50) > 0 && (p.revents & POLLIN)) {
      char buf[4096];
      const ssize_t n = ::read(master, buf, sizeof buf);
      if (n > 0) result.Screen.append(buf, static_cast<size_t>(n));
    }
    // Returns 0 while the program still runs, and its pid once it has ended and been reaped.
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (std::time(nullptr) > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      break;
    }
  }
  ::close(master);
  result.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.Stderr = ReadFile(errFile);
  return result;
}

// ---- Signals ------------------------------------------------------------

// The built binary without a terminal, its standard input and output pipes
// that the test holds; standard error to a file.
class PipedChild {
 public:
  PipedChild(const std::vector<std::string>& args, const std::string& drives) {
    errFile_ = NewScratchDir() + "/stderr";
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) return;
    const std::string drivesVar = "DELVO_DRIVES=" + drives;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setsid();
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      const int err = ::open(errFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(err, 2);
      for (int fd = 3; fd < 64; ++fd) ::close(fd);
      std::vector<char*> argv{const_cast<char*>(DELVO_BINARY)};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      char* envp[] = {const_cast<char*>(drivesVar.c_str()), const_cast<char*>("TZ=UTC"), nullptr};
      ::execve(DELVO_BINARY, argv.data(), envp);
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    input_ = in[1];
    output_ = out[0];
  }
  ~PipedChild() {
    if (pid_ > 0 && !ended_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (input_ >= 0) ::close(input_);
    if (output_ >= 0) ::close(output_);
  }
  pid_t Pid() const { return pid_; }
  int Output() const { return output_; }
  void Send(const std::string& text) const {
    if (::write(input_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) ADD_FAILURE() << "input";
  }
  std::string Stderr() const { return ReadFile(errFile_); }

  // Polls until `ready` holds, for at most 10 seconds.
  static bool WaitFor(const std::function<bool()>& ready) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!ready()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }
  // The wait status once the child has ended; false when it is still there
  // after 10 seconds.
  bool Ended(int& status) {
    ended_ = WaitFor([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; });
    return ended_;
  }
  // What standard output holds, read to its end (the child has ended).
  std::string ReadOutput() {
    std::string text;
    char buf[65536];
    for (ssize_t n; (n = ::read(output_, buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
    return text;
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  bool ended_ = false;
  std::string errFile_;
};

std::string FlatTree(int count) {
  std::vector<TreeEntry> entries;
  for (int i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "f%05d.txt", i);
    entries.push_back({name});
  }
  return MakeTree(entries);
}

class EndSignal : public ::testing::TestWithParam<int> {};

// A run waiting at a page pause (its answer from standard input, which
// stays silent) is ended by the signal: it unwinds as on every other end
// (the page listed so far reaches standard output), then the process ends
// by that very signal, as the shell expects of any tool.
TEST_P(EndSignal, AtAPauseUnwindsThenEndsByTheSignal) {
  const std::string tree = FlatTree(40);
  PipedChild child({"*.txt", "/b"}, "C:=" + tree);
  ASSERT_GT(child.Pid(), 0);
  ASSERT_TRUE(PipedChild::WaitFor([&] { return child.Stderr().find("Pause / Esc quits") != std::string::npos; }))
      << child.Stderr();
  ASSERT_EQ(::kill(child.Pid(), GetParam()), 0);
  int status = 0;
  ASSERT_TRUE(child.Ended(status)) << "still running after the signal";
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit code " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), GetParam());
  EXPECT_FALSE(WCOREDUMP(status));
  const std::string listing = child.ReadOutput();
  EXPECT_EQ(Count(listing, ".txt   "), 23) << listing;
  EXPECT_EQ(listing.find("file(s) found"), std::string::npos) << listing;
}

INSTANTIATE_TEST_SUITE_P(Signals, EndSignal, ::testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT),
                         [](const ::testing::TestParamInfo<int>& row) { return std::string(sigabbrev_np(row.param)); });

// Standard output is a pipe whose reader takes nothing (a stopped pager):
// the run blocks in its write, and a signal still ends it at once.
TEST(EndSignals, AWriteToAReaderThatTakesNothingEndsOnTheSignal) {
  const std::string tree = FlatTree(3000);
  PipedChild child({"*.txt"}, "C:=" + tree);
  ASSERT_GT(child.Pid(), 0);
  const int capacity = ::fcntl(child.Output(), F_GETPIPE_SZ);
  ASSERT_GT(capacity, 0);
  ASSERT_TRUE(PipedChild::WaitFor([&] {
    int waiting = 0;
    return ::ioctl(child.Output(), FIONREAD, &waiting) == 0 && waiting >= capacity;
  })) << "the pipe never filled";
  ASSERT_EQ(::kill(child.Pid(), SIGTERM), 0);
  int status = 0;
  ASSERT_TRUE(child.Ended(status)) << "still blocked in its write after the signal";
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit code " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
}

// Standard output is a pipe (as with "| tee list"): the question must name
// what it asks about. The console (here plain lines on standard error)
// shows the entry's listing line before the question, and the line is on
// standard output already while the question waits.
TEST(DeleteQuestion, NamesItsFileWhenTheListingGoesElsewhere) {
  const std::string tree = MakeTree({{"sub/old.bak", 734}, {"sub/ro.bak", 5, 0, true}});
  PipedChild child({"t:*.bak", "/dy"}, "T:=" + tree);
  ASSERT_GT(child.Pid(), 0);
  ASSERT_TRUE(PipedChild::WaitFor([&] { return child.Stderr().find("(Y/N/Esc) ") != std::string::npos; }))
      << child.Stderr();
  const std::string line = "      ro.bak         5 r  a 03/07/1993     9:05  t:\\sub\\\r\n";
  // With /DY only the read-only file is asked about; the file erased
  // without a question is listed on standard output only.
  EXPECT_TRUE(child.Stderr().ends_with("----> File Deleted\n" + line.substr(0, line.size() - 2) +
                                      "\n\nREAD ONLY File...O.K? (Y/N/Esc) "))
      << child.Stderr();
  int waiting = 0;
  ASSERT_EQ(::ioctl(child.Output(), FIONREAD, &waiting), 0);
  std::string early(static_cast<size_t>(waiting), '\0');
  ASSERT_EQ(::read(child.Output(), early.data(), early.size()), waiting);
  EXPECT_TRUE(early.ends_with(line)) << "standard output was held back at the question:\n" << early;
  child.Send("n\n");
  int status = 0;
  ASSERT_TRUE(child.Ended(status));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_FALSE(Exists(tree + "/sub/old.bak"));
  EXPECT_TRUE(Exists(tree + "/sub/ro.bak"));
}

TEST(DeleteQuestion, PromptModeShowsTheLineBeforeEachQuestion) {
  const std::string tree = MakeTree({{"a.bak", 1}, {"b.bak", 2}});
  const BinaryResult r = RunBinary({{"t:*.bak", "/d"}, {{"DELVO_DRIVES", "T:=" + tree}}, tree, "y\nn\n"});
  EXPECT_EQ(r.ExitCode, 0) << r.Stderr;
  EXPECT_EQ(r.Stderr, BannerOnStderr +
                          "       a.bak         1    a 03/07/1993     9:05  t:\\\n"
                          "DELETE (Y/N/Esc)? ----> File Deleted\n"
                          "       b.bak         2    a 03/07/1993     9:05  t:\\\n"
                          "DELETE (Y/N/Esc)? \n");
  EXPECT_FALSE(Exists(tree + "/a.bak"));
  EXPECT_TRUE(Exists(tree + "/b.bak"));
}

// A delete run with a word it does not understand does not start: exit 87,
// one line naming the word, the screen untouched (not even cleared), and
// nothing searched or erased. The same words in a listing run only say so.
TEST(RefusedDeleteRun, EndsWith87BeforeTheScreenIsTouched) {
  const std::string tree = MakeTree({{"a.bak"}, {"sub/b.bak"}});
  const std::string out = NewScratchDir() + "/stdout";
  const TerminalRun r = RunOnTerminal({"p:*.bak", "/dy", "--dry-run"}, "P:=" + tree, tree, out);
  EXPECT_EQ(r.ExitCode, 87);
  EXPECT_EQ(r.Stderr, "DELVO: will not delete: --dry-run is no DELVO switch\n");
  EXPECT_EQ(r.Screen, "");
  EXPECT_EQ(ReadFile(out), "");
  EXPECT_TRUE(Exists(tree + "/a.bak"));
  EXPECT_TRUE(Exists(tree + "/sub/b.bak"));

  const TerminalRun listing = RunOnTerminal({"p:*.bak", "--dry-run"}, "P:=" + tree, tree, out);
  EXPECT_EQ(listing.ExitCode, 0);
  EXPECT_EQ(listing.Stderr, "DELVO: ignored --dry-run: DELVO has no such switch\n");
  EXPECT_NE(listing.Screen.find("Ver. 1.87"), std::string::npos) << listing.Screen;
  EXPECT_NE(ReadFile(out).find("2 file(s) found"), std::string::npos);
}

TEST(Failures, FullStandardOutputEndsWith101AndExactlyOneLineOnStandardError) {
  const std::string tree = PlainTree();
  const TerminalRun r = RunOnTerminal({"*.*"}, "C:=" + tree, tree, "/dev/full");
  EXPECT_EQ(r.ExitCode, 101);
  // Nothing is cut off first, unlike in the run without a terminal: here the banner goes to the
  // screen, so standard error holds just the report.
  EXPECT_EQ(LineCount(r.Stderr), 1) << r.Stderr;
  EXPECT_NE(r.Stderr.find("101"), std::string::npos) << r.Stderr;
  // The banner went to the terminal, and the cursor was shown again at the end.
  EXPECT_NE(r.Screen.find("Ver. 1.87"), std::string::npos);
  EXPECT_NE(r.Screen.rfind("\x1b[?25h"), std::string::npos);
}

}  // namespace
}  // namespace delvo::testing
