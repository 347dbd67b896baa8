// The delete question in a real terminal (tmux): answers, colours, and the
// terminal and cursor given back after the run.
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <thread>

#include "support/fixture.h"
#include "support/shell.h"

namespace delvo::testing {
namespace {

// One program run in an 80x25 tmux pane on a private server, which is
// killed when the test ends.
class TmuxRun {
 public:
  // Runs the built program in `cwd` with `args` and the drive table `drives`;
  // the terminal settings before and after it, and its exit code, are kept
  // in files beside the script.
  TmuxRun(const std::string& cwd, const std::string& drives, const std::vector<std::string>& args)
      : dir_(NewScratchDir()) {
    // The process id keeps test processes running at the same time apart, the counter the runs
    // within one process, so each run has a tmux server of its own.
    static int counter = 0;
    socket_ = "delvo-del-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
    // NO_COLOR is removed because the tests look for colour sequences, and the time zone is fixed
    // because they compare listed times.
    std::string command = "env -u NO_COLOR TZ=UTC DELVO_DRIVES=" + Quote(drives) + " " + Quote(DELVO_BINARY);
    for (const std::string& a : args) command += " " + Quote(a);
    // The temporary stream closes at the end of this statement, so the script is complete before
    // tmux starts it. The exit code is saved right after the program, before another command can
    // replace it. RUN OVER comes after the files are written, so a test that has seen it can read
    // them; the sleep then keeps the pane open for capture.
    std::ofstream(dir_ + "/run.sh") << "cd " << Quote(cwd) << "\n"
                                    << "stty -g > " << Quote(dir_ + "/before") << "\n"
                                    << command << "\n"
                                    << "echo $? > " << Quote(dir_ + "/rc") << "\n"
                                    << "stty -g > " << Quote(dir_ + "/after") << "\n"
                                    << "echo RUN OVER\n"
                                    << "exec sleep 120\n";
    // An empty configuration keeps the user's own tmux settings out; t is the session that the
    // later commands name as their target.
    Tmux("-f /dev/null new-session -d -x 80 -y 25 -s t " + Quote("sh " + Quote(dir_ + "/run.sh")));
    // Asked while the server is up, since the destructor needs the path after the server has been
    // killed.
    socketPath_ = Trimmed(Tmux("display -p '#{socket_path}'"));
  }
  ~TmuxRun() {
    Tmux("kill-server");
    // The server leaves its socket file behind.
    if (!socketPath_.empty()) ::unlink(socketPath_.c_str());
  }

  static bool Available() { return std::system("tmux -V >/dev/null 2>&1") == 0; }

  std::string Screen() { return Tmux("capture-pane -p -t t"); }
  // With -e the capture keeps the colour sequences, which Screen leaves out so that its text can
  // be compared plainly.
  std::string ScreenWithColours() { return Tmux("capture-pane -p -e -t t"); }
  // The key goes to tmux unquoted and by tmux's names, so "Escape" sends the Esc key and not six
  // letters.
  void Send(const std::string& key) { Tmux("send-keys -t t " + key); }
  bool CursorVisible() { return Trimmed(Tmux("display -p -t t '#{cursor_flag}'")) == "1"; }
  // Reads the pane's terminal from outside, so it works while the program is running there. An
  // error from stty becomes part of the answer.
  std::string TerminalSettingsNow() {
    return Trimmed(Shell("stty -g -F " + Quote(Trimmed(Tmux("display -p -t t '#{pane_tty}'"))) + " 2>&1"));
  }
  std::string Before() { return Trimmed(ReadFile(dir_ + "/before")); }
  std::string After() { return Trimmed(ReadFile(dir_ + "/after")); }
  std::string ExitCode() { return Trimmed(ReadFile(dir_ + "/rc")); }

  // Polls the screen until `ready` holds, for at most ten seconds.
  bool WaitFor(const std::function<bool(const std::string&)>& ready, const std::string& what) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::string screen;
    while (std::chrono::steady_clock::now() < end) {
      screen = Screen();
      if (ready(screen)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "timed out waiting for " << what << "; the screen shows:\n" << screen;
    return false;
  }
  // Earlier questions stay on the screen, so the second one has come when the count is 2. This
  // holds only while none has scrolled off the 25 rows.
  bool WaitForCount(const std::string& text, size_t n) {
    return WaitFor([&](const std::string& s) { return Count(s, text) >= n; },
                   std::to_string(n) + " x \"" + text + "\"");
  }

 private:
  // TMUX is unset so that the tests also run from inside a tmux session; -L picks this run's own
  // server.
  std::string Tmux(const std::string& rest) {
    return Shell("env -u TMUX tmux -L " + socket_ + " " + rest + " 2>/dev/null");
  }

  std::string dir_;
  std::string socket_;
  std::string socketPath_;
};

const std::string Ask = "DELETE (Y/N/Esc)?";

TEST(DeleteInTerminal, AnswersYesNoThenEscAndGivesTheTerminalBack) {
  if (!TmuxRun::Available()) GTEST_SKIP() << "tmux is not installed";
  // Four files for three answers: d.bak shows that Esc ends the search before the remaining file
  // is touched.
  const std::string root = MakeTree({{"a.bak"}, {"b.bak"}, {"c.bak"}, {"d.bak"}});
  TmuxRun run(root, DriveFor('X', root), {"x:\\*.bak", "/d"});

  // Each question stands right under the listing line of the file it asks about.
  const auto line = [](const char* name) {
    return std::string("       ") + name + "         1    a 03/07/1993     9:05  x:\\\n";
  };
  ASSERT_TRUE(run.WaitForCount(Ask, 1));
  EXPECT_NE(run.Screen().find(line("a.bak") + Ask), std::string::npos) << run.Screen();
  EXPECT_FALSE(run.CursorVisible()) << "the cursor is hidden during the run";
  EXPECT_NE(run.TerminalSettingsNow(), run.Before()) << "the terminal is in raw mode during the run";
  EXPECT_NE(run.ScreenWithColours().find("\x1b[97mDELETE \x1b[39m(Y/N/Esc)?"), std::string::npos)
      << run.ScreenWithColours();
  run.Send("y");
  // The second question appears only after the first answer has been dealt with, so the result
  // line can be checked without another wait.
  ASSERT_TRUE(run.WaitForCount(Ask, 2));
  EXPECT_NE(run.Screen().find(Ask + " ----> File Deleted"), std::string::npos) << run.Screen();
  run.Send("n");
  ASSERT_TRUE(run.WaitForCount(Ask, 3));
  run.Send("Escape");
  ASSERT_TRUE(run.WaitForCount("RUN OVER", 1));

  const std::string screen = run.Screen();
  // One search over the whole text also proves the order: the deleted file has its result, the
  // refused one nothing after the question, and the Esc is followed by the abort line.
  EXPECT_NE(screen.find(line("a.bak") + Ask + " ----> File Deleted\n" + line("b.bak") + Ask + "\n" + line("c.bak") +
                        Ask + "\n--- Search Aborted ---\n"),
            std::string::npos)
      << screen;
  EXPECT_EQ(screen.find("deleted for"), std::string::npos) << screen;
  EXPECT_EQ(run.ExitCode(), "0");
  // Without this, two unreadable settings files would compare as equal in the next check.
  EXPECT_FALSE(run.Before().empty());
  EXPECT_EQ(run.After(), run.Before());
  EXPECT_TRUE(run.CursorVisible());
  EXPECT_FALSE(Exists(root + "/a.bak"));
  EXPECT_TRUE(Exists(root + "/b.bak"));
  EXPECT_TRUE(Exists(root + "/c.bak"));
  EXPECT_TRUE(Exists(root + "/d.bak"));
}

TEST(DeleteInTerminal, ReadOnlyFileYesThenYesWithTheLog) {
  if (!TmuxRun::Available()) GTEST_SKIP() << "tmux is not installed";
  // The size of 734 comes back in the echo line, the log entry and the log's total.
  const std::string root = MakeTree({{"ro.bak", 734, 0, true}});
  TmuxRun run(root, DriveFor('X', root), {"x:\\*.bak", "/d", "/l"});

  // With the log, the echo line on the screen says which file is meant.
  const std::string echo = "      ro.bak      734    7/03/1993  9:05   x:\\";
  ASSERT_TRUE(run.WaitFor([&](const std::string& s) { return s.find(echo + "\n" + Ask) != std::string::npos; },
                          "the echo line and the question"));
  run.Send("y");
  // The y to the first question does not delete a read-only file yet; a second question must be
  // answered as well.
  ASSERT_TRUE(run.WaitForCount("READ ONLY File...O.K? (Y/N/Esc)", 1));
  EXPECT_NE(run.ScreenWithColours().find("\x1b[93mREAD ONLY \x1b[39mFile...O.K? (Y/N/Esc)"), std::string::npos)
      << run.ScreenWithColours();
  run.Send("y");
  ASSERT_TRUE(run.WaitForCount("RUN OVER", 1));

  EXPECT_NE(run.Screen().find(Ask + "\nREAD ONLY File...O.K? (Y/N/Esc) ----> File Deleted"), std::string::npos)
      << run.Screen();
  EXPECT_EQ(run.ExitCode(), "0");
  EXPECT_EQ(run.After(), run.Before());
  EXPECT_TRUE(run.CursorVisible());
  EXPECT_FALSE(Exists(root + "/ro.bak"));
  const std::string log = ReadFile(root + "/DELVO.LOG");
  EXPECT_NE(log.find("      ro.bak       734 r  a 03/07/1993     9:05  x:\\\r\n----> File Deleted \r\n"),
            std::string::npos)
      << log;
  // The total must be the very end of the log, so nothing may be written after it.
  EXPECT_TRUE(log.ends_with("\r\n1 file(s) deleted for 734 total byte(s)\r\n")) << log;
}

TEST(DeleteInTerminal, FailedEraseEndsWithItsNumberAndGivesTheTerminalBack) {
  if (!TmuxRun::Available()) GTEST_SKIP() << "tmux is not installed";
  const std::string root = MakeTree({{"imm.bak"}});
  const std::string file = root + "/imm.bak";
  // The immutable flag makes the erase fail even for root, which ordinary permission bits would
  // not do.
  if (std::system(("chattr +i " + Quote(file) + " 2>/dev/null").c_str()) != 0) {
    GTEST_SKIP() << (::geteuid() != 0 ? "chattr +i needs root (CAP_LINUX_IMMUTABLE)"
                                      : "this file system takes no immutable flag");
  }
  // Declared before the run, so it is destroyed after it: the tmux server is killed first, then
  // the flag is taken off. It also runs when an ASSERT leaves the test early, so the file does not
  // stay undeletable.
  struct Unlock {
    std::string path;
    ~Unlock() { (void)std::system(("chattr -i " + Quote(path) + " 2>/dev/null").c_str()); }
  } unlock{file};
  TmuxRun run(root, DriveFor('X', root), {"x:\\*.bak", "/d"});
  ASSERT_TRUE(run.WaitForCount(Ask, 1));
  run.Send("y");
  ASSERT_TRUE(run.WaitForCount("RUN OVER", 1));
  EXPECT_NE(run.Screen().find("cannot delete x:\\imm.bak: access denied (error 5)"), std::string::npos) << run.Screen();
  // The exit code is the same number that the message shows.
  EXPECT_EQ(run.ExitCode(), "5");
  EXPECT_EQ(run.After(), run.Before());
  EXPECT_TRUE(run.CursorVisible());
  EXPECT_TRUE(Exists(file));
}

}  // namespace
}  // namespace delvo::testing
