// The built program in a real terminal (tmux, 80 x 25): Esc during a search,
// the page prompt, Ctrl-C, termination and suspension; after each the
// cursor is visible and the terminal settings are as before.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/fixture.h"
#include "support/shell.h"

namespace delvo::testing {
namespace {

bool TmuxPresent() { return std::system("tmux -V >/dev/null 2>&1") == 0; }

// One tmux server with one 80 x 25 pane, which runs
// `script` under bash in folder `dir`; the script's last act writes "done".
class Tmux {
 public:
  Tmux(const std::string& dir, const std::string& script) : dir_(dir) {
    // A private server whose socket lives in the test's own folder.
    socket_ = Quote(dir_ + "/tmux.socket");
    {
      std::ofstream f(dir_ + "/script.sh");
      f << "cd " << Quote(dir_) << "\n"
        << "export TZ=UTC NO_COLOR=1\n"
        << "unset DELVO\n"
        << "stty -g > before\n"
        << script << "\n"
        << "stty -g > after\n"
        << ": > done\n"
        << "exec sleep 600\n";
    }
    Tmux::Run("-f /dev/null new-session -d -x 80 -y 25 -s t " + Quote("bash --noprofile --norc " + dir_ + "/script.sh"));
  }
  ~Tmux() { Run("kill-server"); }

  // UTF-8 whatever the locale (a minimal system has none set).
  std::string Run(const std::string& args) const {
    return Shell("env -u TMUX tmux -u -S " + socket_ + " " + args + " 2>/dev/null");
  }

  // The pane's whole text, scrolled-off lines included.
  std::string Text() const { return Run("capture-pane -p -J -S - -E - -t t"); }
  std::string Format(const std::string& f) const { return Trimmed(Run("display -p -t t " + Quote(f))); }
  void Keys(const std::string& keys) const { Run("send-keys -t t " + keys); }
  bool Has(const std::string& file) const { return Exists(dir_ + "/" + file); }
  std::string File(const std::string& file) const { return Trimmed(ReadFile(dir_ + "/" + file)); }

  // Polls until `ready` holds, for at most `seconds`.
  static bool WaitFor(const std::function<bool()>& ready, double seconds = 15) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
      if (ready()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return ready();
  }
  bool WaitForText(const std::string& what, int times = 1) const {
    return WaitFor([&] { return Count(Text(), what) >= static_cast<size_t>(times); });
  }
  bool WaitForFile(const std::string& file) const {
    return WaitFor([&] { return Has(file); });
  }

  // The terminal as the program left it: same settings as before the run,
  // cursor visible.
  void ExpectRestored() const {
    ASSERT_TRUE(WaitForFile("done")) << Text();
    EXPECT_EQ(File("before"), File("after"));
    EXPECT_EQ(Format("#{cursor_flag}"), "1") << "cursor hidden";
  }

 private:
  std::string dir_;
  std::string socket_;
};

class Terminal : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!TmuxPresent()) GTEST_SKIP() << "tmux is not installed";
  }
  // `count` files of one byte, spread over `dirs` directories named
  // `prefix` and a number.
  static std::string Tree(int count, int dirs, const std::string& prefix = "d") {
    std::vector<TreeEntry> entries;
    for (int i = 0; i < count; ++i) {
      char name[64];
      std::snprintf(name, sizeof name, "%s%02d/f%05d.txt", prefix.c_str(), i % dirs, i);
      entries.push_back({name});
    }
    return MakeTree(entries);
  }
  static std::string Delvo(const std::string& root, const std::string& args) {
    return "DELVO_DRIVES=" + Quote("C:=" + root) + " " + Quote(DELVO_BINARY) + " " + args;
  }
};

// The listing goes to a reader that stops after one line, so the search is
// held in the middle until the Esc is waiting; then it goes on and must end
// at its next poll.
TEST_F(Terminal, EscDuringALongSearch) {
  const std::string root = Tree(5000, 50);
  const std::string dir = NewScratchDir();
  Tmux tmux(dir, Delvo(root, "'*.txt'") +
                     " | { IFS= read -r first; : > seen; while [ ! -e go ]; do sleep 0.02; done; cat > listing; }\n"
                     "echo \"${PIPESTATUS[0]}\" > rc");
  ASSERT_TRUE(tmux.WaitForFile("seen")) << tmux.Text();
  tmux.Keys("Escape");
  // Until the Esc is in the terminal's input queue (or already read).
  const std::string tty = tmux.Format("#{pane_tty}");
  const int fd = ::open(tty.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
  Tmux::WaitFor(
      [&] {
        int waiting = 0;
        return fd < 0 || (::ioctl(fd, FIONREAD, &waiting) == 0 && waiting > 0) || tmux.Has("rc");
      },
      5);
  if (fd >= 0) ::close(fd);
  std::ofstream(dir + "/go").close();
  tmux.ExpectRestored();
  EXPECT_EQ(tmux.File("rc"), "0");
  EXPECT_NE(tmux.Text().find("--- Search Aborted ---"), std::string::npos) << tmux.Text();
  const std::string listing = ReadFile(dir + "/listing");
  EXPECT_EQ(listing.find("file(s) found"), std::string::npos);
  EXPECT_LT(Count(listing, ".txt   "), 4999) << "the search ran to its end";
}

// Ctrl-C in the middle of a search, held as above: the reader goes on once
// the break has reached the whole group, the program with it. The program
// clears its progress row and ends by SIGINT, so the shell sees 130 and
// what it writes next stands on a clean row.
TEST_F(Terminal, CtrlCDuringALongSearchEndsBySigintOnACleanRow) {
  const std::string root = Tree(5000, 50, "a-directory-with-a-long-name-");
  const std::string dir = NewScratchDir();
  // The pane's shell lives on after the Ctrl-C that reaches its whole group.
  Tmux tmux(dir, "trap : INT\n" + Delvo(root, "'*.txt'") +
                     " | { trap ': > interrupted' INT; IFS= read -r first; : > seen;"
                     " while [ ! -e interrupted ]; do sleep 0.02; done; cat > listing; }\n"
                     "s=(\"${PIPESTATUS[@]}\"); echo \"[exit ${s[0]}]\"; echo \"${s[0]}\" > rc");
  ASSERT_TRUE(tmux.WaitForFile("seen")) << tmux.Text();
  tmux.Keys("C-c");
  tmux.ExpectRestored();
  EXPECT_EQ(tmux.File("rc"), "130");
  EXPECT_NE(tmux.Text().find("\n[exit 130]\n"), std::string::npos) << tmux.Text();
  const std::string listing = ReadFile(dir + "/listing");
  EXPECT_EQ(listing.find("file(s) found"), std::string::npos);
  EXPECT_LT(Count(listing, ".txt   "), 4999) << "the search ran to its end";
}

// The listing goes to a reader that takes nothing until told: the walk
// blocks in its write, and what the console held back (the banner, the
// progress row of a directory entered since the last write-out) must be on
// the screen meanwhile, not behind the listing.
TEST_F(Terminal, TheConsoleIsNotHeldBackBehindASlowReader) {
  const std::string root = Tree(5000, 50, "a-directory-with-a-long-name-");
  const std::string dir = NewScratchDir();
  Tmux tmux(dir, Delvo(root, "'*.txt'") +
                     " | { while [ ! -e go ]; do sleep 0.02; done; cat > /dev/null; }\n"
                     "echo \"${PIPESTATUS[0]}\" > rc");
  EXPECT_TRUE(tmux.WaitForText("\\a-directory-with-a-long-name-", 1)) << tmux.Text();
  const std::string text = tmux.Text();
  EXPECT_NE(text.find("DELVO  Ver. 1.87"), std::string::npos) << text;
  EXPECT_FALSE(tmux.Has("rc")) << "the run did not wait for its reader";
  std::ofstream(dir + "/go").close();
  tmux.ExpectRestored();
  EXPECT_EQ(tmux.File("rc"), "0");
}

// An Esc typed while the shell still runs something else is kept when the
// program starts: the first poll ends the run, before any line.
TEST_F(Terminal, EscTypedAheadEndsTheRunAtTheFirstMatch) {
  const std::string root = Tree(30, 1);
  const std::string dir = NewScratchDir();
  Tmux tmux(dir, ": > waiting; while [ ! -e go ]; do sleep 0.02; done\n" + Delvo(root, "'*.txt'") + "\necho $? > rc");
  ASSERT_TRUE(tmux.WaitForFile("waiting"));
  tmux.Keys("Escape");
  ASSERT_TRUE(tmux.WaitForText("^[")) << tmux.Text();  // echoed: it is waiting in the terminal
  std::ofstream(dir + "/go").close();
  tmux.ExpectRestored();
  EXPECT_EQ(tmux.File("rc"), "0");
  const std::string text = tmux.Text();
  EXPECT_NE(text.find("--- Search Aborted ---"), std::string::npos) << text;
  EXPECT_EQ(Count(text, ".txt   "), 0) << text;
}

// --help and --version in a terminal: plain text on standard output; the
// screen is not cleared, the cursor never hidden, the settings untouched.
TEST_F(Terminal, PlainHelpAndVersionLeaveTheScreenAlone) {
  const std::string dir = NewScratchDir();
  Tmux tmux(dir, "echo MARKER\n" + std::string(Quote(DELVO_BINARY)) + " --help > help.txt\necho $? > rc\n" +
                     Quote(DELVO_BINARY) + " --version\necho $? >> rc");
  tmux.ExpectRestored();
  EXPECT_EQ(tmux.File("rc"), "0\n0");
  EXPECT_NE(tmux.File("help.txt").find("/DY  or  -DY   :   Delete files without prompting"), std::string::npos);
  const std::string screen = tmux.Run("capture-pane -p -t t");
  EXPECT_EQ(screen.rfind("MARKER\nDELVO  Ver. 1.87\n", 0), 0u) << screen;
}

// Names that hold terminal sequences are shown with "?" for each control
// character: the title stays, later lines are not coloured, and every name
// keeps to its own line.
TEST_F(Terminal, HostileNamesAreShownNotObeyed) {
  const std::string root = MakeTree({{"title\x1b]0;PWNED\a.txt"},
                                     {"dir\x1b[32mGREEN/inside.txt"},
                                     {"secret.doc\r      junk.doc"},
                                     {"plain.txt"}});
  const std::string dir = NewScratchDir();
  Tmux tmux(dir, Delvo(root, "'*.*'") + "\necho $? > rc");
  tmux.ExpectRestored();
  EXPECT_EQ(tmux.File("rc"), "0");
  EXPECT_EQ(tmux.Format("#{pane_title}").find("PWNED"), std::string::npos) << tmux.Format("#{pane_title}");
  const std::string text = tmux.Text();
  EXPECT_NE(text.find("title?]0;pwned?.txt "), std::string::npos) << text;
  EXPECT_NE(text.find("inside.txt         1    a 03/07/1993     9:05  \\dir?[32mgreen\\"), std::string::npos) << text;
  EXPECT_NE(text.find("secret.doc?      junk.doc "), std::string::npos) << text;
  EXPECT_NE(text.find("4 file(s) found occupying 4 byte(s)"), std::string::npos) << text;
  const std::string cells = tmux.Run("capture-pane -p -e -S - -E - -t t");
  EXPECT_EQ(cells.find("\x1b[32m"), std::string::npos) << "coloured by a name";
  EXPECT_EQ(Count(cells, "\x1b["), 0u) << cells;  // NO_COLOR: no attribute anywhere
}

// `count` files named f<n>.bak in the directory `path` of a new tree.
std::string DeepTree(const std::string& path, int count) {
  std::vector<TreeEntry> entries;
  for (int i = 0; i < count; ++i) entries.push_back({path + "/f" + std::to_string(i) + ".bak"});
  return MakeTree(entries);
}

// The run lists into a reader that takes nothing until told, so it is held
// in its write while the deep directory's display is the last one shown.
std::string HeldListing(const std::string& delvo) {
  return delvo + " | { while [ ! -e go ]; do sleep 0.02; done; cat > /dev/null; }\necho \"${PIPESTATUS[0]}\" > rc";
}

// A path wider than the terminal: the progress display shows its tail on
// one row and leaves no rows behind.
TEST_F(Terminal, WideProgressDisplayKeepsToOneRow) {
  const std::string a(65, 'a'), b(65, 'b'), c(65, 'c');
  const std::string root = DeepTree(a + "/" + b + "/" + c, 1500);
  const std::string dir = NewScratchDir();
  Tmux tmux(dir, HeldListing(Delvo(root, "'*.bak'")));
  // The row holds the path's last 79 characters.
  const std::string tail = std::string(12, 'b') + "\\" + c + "\\";
  ASSERT_EQ(tail.size(), 79u);
  ASSERT_TRUE(tmux.WaitForText(tail)) << tmux.Text();
  const auto rowsWithPath = [&](const std::string& screen) {
    int rows = 0;
    size_t start = 0;
    while (start < screen.size()) {
      size_t end = screen.find('\n', start);
      if (end == std::string::npos) end = screen.size();
      const std::string row = screen.substr(start, end - start);
      if (row.find("aaaaaaaaaa") != std::string::npos || row.find("bbbbbbbbbb") != std::string::npos ||
          row.find("cccccccccc") != std::string::npos)
        ++rows;
      start = end + 1;
    }
    return rows;
  };
  // Rows as the terminal holds them (no joining of wrapped rows).
  const std::string screen = tmux.Run("capture-pane -p -S - -E - -t t");
  EXPECT_EQ(rowsWithPath(screen), 1) << screen;
  EXPECT_NE(screen.find("\n" + tail + "\n"), std::string::npos) << screen;
  std::ofstream(dir + "/go").close();
  tmux.ExpectRestored();
  EXPECT_EQ(tmux.File("rc"), "0");
  const std::string after = tmux.Run("capture-pane -p -S - -E - -t t");
  EXPECT_EQ(rowsWithPath(after), 0) << after;
}

// The same with wide characters, which take two columns each: the tail
// shown is cut by columns, not characters, and the row still never wraps.
TEST_F(Terminal, WideCharactersInTheProgressDisplayKeepToOneRow) {
  std::string wide;
  for (int i = 0; i < 30; ++i) wide += "\xe6\xbc\xa2";  // 30 x U+6F22, 60 columns
  const std::string root = DeepTree(wide + "/" + wide + "/" + wide, 1500);
  const std::string dir = NewScratchDir();
  Tmux tmux(dir, HeldListing(Delvo(root, "'*.bak'")));
  // The display shows the tail that fits in 79 columns: 38 wide characters
  // and two "\" take 78, one more would take 80.
  const std::string tail = wide.substr(3 * 22) + "\\" + wide + "\\";
  ASSERT_TRUE(tmux.WaitForText(tail)) << tmux.Text();
  const std::string screen = tmux.Run("capture-pane -p -S - -E - -t t");
  size_t rows = 0;
  for (size_t at = 0; at < screen.size();) {
    size_t end = screen.find('\n', at);
    if (end == std::string::npos) end = screen.size();
    if (screen.substr(at, end - at).find(wide.substr(0, 3)) != std::string::npos) ++rows;
    at = end + 1;
  }
  EXPECT_EQ(rows, 1u) << screen;
  EXPECT_NE(screen.find("\n" + tail + "\n"), std::string::npos) << screen;
  std::ofstream(dir + "/go").close();
  tmux.ExpectRestored();
  EXPECT_EQ(tmux.File("rc"), "0");
}

// Lines of the listing between the n-th and the next prompt (or the end).
int LinesOfPage(const std::string& text, int n) {
  size_t from = text.find("Searching for");
  for (int i = 0; i < n; ++i) from = text.find("Pause / Esc quits", from + 1);
  size_t to = text.find("Pause / Esc quits", from + 1);
  if (to == std::string::npos) to = text.size();
  return static_cast<int>(Count(text.substr(from, to - from), ".txt   "));
}

TEST_F(Terminal, PagePromptAfter23LinesAndAnyKeyGoesOn) {
  const std::string root = Tree(60, 1);
  const std::string dir = NewScratchDir();
  Tmux tmux(dir, Delvo(root, "'*.txt' /b") + "\necho $? > rc");
  ASSERT_TRUE(tmux.WaitForText("Pause / Esc quits")) << tmux.Text();
  EXPECT_EQ(LinesOfPage(tmux.Text(), 0), 23) << tmux.Text();
  // The prompt is on the screen's last full row, the cursor below it.
  const std::string screen = tmux.Run("capture-pane -p -t t");
  EXPECT_EQ(Count(screen, ".txt   "), 23) << screen;
  EXPECT_TRUE(Tmux::WaitFor([&] { return tmux.Format("#{cursor_y}") == "24"; }, 5)) << tmux.Format("#{cursor_y}");
  tmux.Keys("x");
  ASSERT_TRUE(tmux.WaitForText("Pause / Esc quits", 2)) << tmux.Text();
  EXPECT_EQ(LinesOfPage(tmux.Text(), 1), 23) << tmux.Text();
  tmux.Keys("Right");  // an extended key: both of its characters are taken
  tmux.ExpectRestored();
  EXPECT_EQ(tmux.File("rc"), "0");
  const std::string text = tmux.Text();
  EXPECT_EQ(LinesOfPage(text, 2), 14) << text;
  EXPECT_NE(text.find("60 file(s) found occupying 60 byte(s)"), std::string::npos) << text;
}

// Ctrl-C at the page prompt of a run in a shell loop: the run ends by
// SIGINT, so the loop stops there, as it does for every other tool (with
// an ordinary exit code the shell would take the Ctrl-C as handled and go
// on with the next round).
TEST_F(Terminal, CtrlCAtThePromptStopsAShellLoop) {
  const std::string root = Tree(60, 1);
  const std::string dir = NewScratchDir();
  Tmux tmux(dir, "trap : INT\n(for round in 1 2; do " + Delvo(root, "'*.txt' /b") +
                     "; echo \"[after round $round: $?]\"; done)\necho $? > rc");
  ASSERT_TRUE(tmux.WaitForText("Pause / Esc quits")) << tmux.Text();
  tmux.Keys("C-c");
  tmux.ExpectRestored();
  EXPECT_EQ(tmux.File("rc"), "130");
  const std::string text = tmux.Text();
  EXPECT_EQ(text.find("[after round"), std::string::npos) << text;
  EXPECT_EQ(text.find("file(s) found"), std::string::npos) << text;
}

TEST_F(Terminal, EscAtThePromptAborts) {
  const std::string root = Tree(60, 1);
  const std::string dir = NewScratchDir();
  Tmux tmux(dir, Delvo(root, "'*.txt' /b") + "\necho $? > rc");
  ASSERT_TRUE(tmux.WaitForText("Pause / Esc quits")) << tmux.Text();
  tmux.Keys("Escape");
  tmux.ExpectRestored();
  EXPECT_EQ(tmux.File("rc"), "0");
  const std::string text = tmux.Text();
  EXPECT_NE(text.find("Pause / Esc quits\n--- Search Aborted ---"), std::string::npos) << text;
  EXPECT_EQ(text.find("file(s) found"), std::string::npos);
}

// The program's process: the pane shell's child.
pid_t ProgramPid(const Tmux& tmux) {
  const std::string shell = tmux.Format("#{pane_pid}");
  const std::string children = ReadFile("/proc/" + shell + "/task/" + shell + "/children");
  return static_cast<pid_t>(std::atol(children.c_str()));
}

class TerminalSignal : public Terminal, public ::testing::WithParamInterface<int> {};

TEST_P(TerminalSignal, EndsTheRunWithTheTerminalRestored) {
  const std::string root = Tree(60, 1);
  const std::string dir = NewScratchDir();
  Tmux tmux(dir, "ulimit -c 0\n" + Delvo(root, "'*.txt' /b") + "\necho $? > rc");
  ASSERT_TRUE(tmux.WaitForText("Pause / Esc quits")) << tmux.Text();
  const pid_t pid = ProgramPid(tmux);
  ASSERT_GT(pid, 0);
  ASSERT_EQ(::kill(pid, GetParam()), 0);
  tmux.ExpectRestored();
  EXPECT_EQ(tmux.File("rc"), std::to_string(128 + GetParam())) << "ended by the signal's own action";
}

INSTANTIATE_TEST_SUITE_P(Signals, TerminalSignal, ::testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT),
                         [](const ::testing::TestParamInfo<int>& row) { return std::string(sigabbrev_np(row.param)); });

// Ctrl-Z gives the terminal back as it was; on continuing the run is raw
// again and takes keys as before.
TEST_F(Terminal, SuspendAndContinue) {
  const std::string root = Tree(60, 1);
  const std::string dir = NewScratchDir();
  Tmux tmux(dir, Delvo(root, "'*.txt' /b") + "\necho $? > rc");
  ASSERT_TRUE(tmux.WaitForText("Pause / Esc quits")) << tmux.Text();
  const std::string tty = tmux.Format("#{pane_tty}");
  const int fd = ::open(tty.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  auto canonical = [fd] {
    struct termios t{};
    return ::tcgetattr(fd, &t) == 0 && (t.c_lflag & (ICANON | ECHO)) == (ICANON | ECHO);
  };
  EXPECT_FALSE(canonical());
  tmux.Keys("C-z");
  EXPECT_TRUE(Tmux::WaitFor(canonical, 5)) << "stopped with the terminal still raw";
  EXPECT_TRUE(Tmux::WaitFor([&] { return tmux.Format("#{cursor_flag}") == "1"; }, 5));
  // No job control in the pane's shell: the whole group stopped; go on.
  const pid_t group = static_cast<pid_t>(std::atol(tmux.Format("#{pane_pid}").c_str()));
  ASSERT_EQ(::kill(-group, SIGCONT), 0);
  EXPECT_TRUE(Tmux::WaitFor([&] { return !canonical(); }, 5)) << "not raw again after continuing";
  ::close(fd);
  tmux.Keys("x");
  ASSERT_TRUE(tmux.WaitForText("Pause / Esc quits", 2)) << tmux.Text();
  tmux.Keys("Escape");
  tmux.ExpectRestored();
  EXPECT_EQ(tmux.File("rc"), "0");
}

// Ctrl-C at a delete question: the question's line is ended before the
// run ends, so the shell's next output starts a line of its own.
TEST_F(Terminal, CtrlCAtADeleteQuestionEndsItsLine) {
  const std::string root = Tree(2, 1);
  const std::string dir = NewScratchDir();
  Tmux tmux(dir, "trap : INT\n" + Delvo(root, "'*.txt' /d") + "\necho \"[exit $?]\"\necho $? > rc");
  ASSERT_TRUE(tmux.WaitForText("DELETE (Y/N/Esc)?")) << tmux.Text();
  tmux.Keys("C-c");
  tmux.ExpectRestored();
  const std::string text = tmux.Text();
  EXPECT_NE(text.find("DELETE (Y/N/Esc)? \n[exit 130]\n"), std::string::npos) << text;
  EXPECT_TRUE(Exists(root + "/d00/f00000.txt"));
}

// The last non-blank row of the visible screen, and its number (0 at the top).
std::string LastRow(const Tmux& tmux, int& row) {
  const std::string screen = tmux.Run("capture-pane -p -t t");
  std::string last;
  row = -1;
  size_t start = 0;
  for (int r = 0; start < screen.size(); ++r) {
    size_t end = screen.find('\n', start);
    if (end == std::string::npos) end = screen.size();
    const std::string line = Trimmed(screen.substr(start, end - start));
    if (!line.empty()) {
      last = line;
      row = r;
    }
    start = end + 1;
  }
  return last;
}

// Ctrl-Z at a question, then fg from a shell with job control: the shell
// wrote over the screen meanwhile (fg echoes the command), so the question
// is shown again on the last row, and it still takes its answer.
TEST_F(Terminal, SuspendAtAQuestionAndFgShowsItAgain) {
  const std::string root = Tree(2, 1);
  const std::string dir = NewScratchDir();
  Tmux tmux(dir, "set -m\n" + Delvo(root, "'*.txt' /d") +
                     "\n: > stopped\nwhile [ ! -e go ]; do sleep 0.02; done\nfg\necho $? > rc");
  ASSERT_TRUE(tmux.WaitForText("DELETE (Y/N/Esc)?")) << tmux.Text();
  tmux.Keys("C-z");
  ASSERT_TRUE(tmux.WaitForFile("stopped")) << tmux.Text();
  std::ofstream(dir + "/go").close();
  int row = -1;
  EXPECT_TRUE(Tmux::WaitFor([&] { return tmux.Text().find("/d\n") != std::string::npos && LastRow(tmux, row) == "DELETE (Y/N/Esc)?"; }, 5))
      << tmux.Text();
  EXPECT_EQ(tmux.Format("#{cursor_y}"), std::to_string(row));
  tmux.Keys("y");
  ASSERT_TRUE(tmux.WaitForText("File Deleted")) << tmux.Text();
  ASSERT_TRUE(tmux.WaitForText("DELETE (Y/N/Esc)?", 3)) << tmux.Text();
  tmux.Keys("n");
  tmux.ExpectRestored();
  EXPECT_EQ(tmux.File("rc"), "0");
  EXPECT_FALSE(Exists(root + "/d00/f00000.txt"));
  EXPECT_TRUE(Exists(root + "/d00/f00001.txt"));
}

}  // namespace
}  // namespace delvo::testing
