// The Linux bundle in a real terminal (tmux): the listing on standard output and the console share one order.
#include "linux/linux_platform.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "support/fixture.h"
#include "support/shell.h"

namespace delvo::testing {
namespace {

// One tmux server on a socket in the scratch folder, 80 x 25, ended however the test ends.
class TmuxPane {
 public:
  explicit TmuxPane(const std::string& command) : socket_(NewScratchDir() + "/tmux.socket") {
    Run("new-session -d -x 80 -y 25 -s t " + Quote(command));
  }
  ~TmuxPane() { Run("kill-server"); }
  TmuxPane(const TmuxPane&) = delete;
  TmuxPane& operator=(const TmuxPane&) = delete;

  std::string Screen() { return Run("capture-pane -p -t t"); }
  void Keys(const std::string& keys) { Run("send-keys -t t -l " + Quote(keys)); }

  // Waits, at most five seconds, until the screen shows `text`.
  bool WaitFor(const std::string& text) {
    for (int i = 0; i < 100; ++i) {
      if (Screen().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

 private:
  std::string Run(const std::string& args) {
    return Shell("tmux -S " + socket_ + " -f /dev/null " + args + " 2>/dev/null");
  }
  std::string socket_;
};

// Standard output that is the controlling terminal was once taken for
// another file (/dev/tty has a device number of its own), so the listing
// lines came after the delete questions that follow them.
TEST(LinuxPlatformTerminal, ListingLineComesBeforeItsDeleteQuestion) {
  const std::string root = MakeTree({{"a.bak"}, {"b.bak"}});
  TmuxPane pane("cd '" + root + "' && NO_COLOR=1 TZ=UTC DELVO_DRIVES='X:=" + root + "' " + DELVO_BINARY +
                " 'x:*.bak' /d; echo \"[exit $?]\"; sleep 30");
  ASSERT_TRUE(pane.WaitFor("a.bak")) << pane.Screen();
  ASSERT_TRUE(pane.WaitFor("DELETE (Y/N/Esc)?")) << pane.Screen();
  pane.Keys("n");
  ASSERT_TRUE(pane.WaitFor("b.bak")) << pane.Screen();
  pane.Keys("n");
  ASSERT_TRUE(pane.WaitFor("[exit 0]")) << pane.Screen();
  const std::string screen = pane.Screen();
  const size_t a = screen.find("a.bak");
  const size_t firstQuestion = screen.find("DELETE (Y/N/Esc)?");
  const size_t b = screen.find("b.bak");
  const size_t totals = screen.find("0 file(s) deleted");
  ASSERT_NE(a, std::string::npos) << screen;
  ASSERT_NE(b, std::string::npos) << screen;
  EXPECT_LT(screen.find("Searching for *.bak in x:\\"), a) << screen;
  EXPECT_LT(a, firstQuestion) << screen;
  EXPECT_LT(firstQuestion, b) << screen;
  EXPECT_LT(b, screen.find("DELETE (Y/N/Esc)?", b)) << screen;
  EXPECT_NE(totals, std::string::npos) << screen;
}

}  // namespace
}  // namespace delvo::testing
