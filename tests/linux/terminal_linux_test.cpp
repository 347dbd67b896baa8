// The terminal console and keyboard on a real pseudo-terminal: raw mode kept
// and restored, type-ahead in order, both streams in program order.
#include "dos/console_listing.h"
#include "linux/terminal_linux.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>

#include "dos/break_flag.h"
#include "dos/text_width.h"
#include "dos/run_end.h"
#include "linux/signals_linux.h"
#include "support/shell.h"

namespace delvo::testing {
namespace {

using namespace std::string_literals;

// A pseudo-terminal pair, 80 x 25, in the default (cooked) mode.
class Pty : public ::testing::Test {
 protected:
  void SetUp() override {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(::grantpt(master_), 0);
    ASSERT_EQ(::unlockpt(master_), 0);
    slave_ = ::open(::ptsname(master_), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(slave_, 0);
    struct winsize ws{};
    ws.ws_row = 25;
    ws.ws_col = 80;
    ASSERT_EQ(::ioctl(slave_, TIOCSWINSZ, &ws), 0);
  }
  void TearDown() override {
    if (slave_ >= 0) ::close(slave_);
    if (master_ >= 0) ::close(master_);
  }

  // Keys as the user types them.
  void Type(const std::string& bytes) {
    ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  // Everything the program showed, waiting at most a second for the first
  // byte and taking the rest that is there.
  std::string Screen() {
    std::string out;
    int wait = 1000;
    for (;;) {
      struct pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, wait) <= 0) break;
      char buf[4096];
      const ssize_t n = ::read(master_, buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
      wait = 50;
    }
    return out;
  }

  std::string ReadAll(Keyboard& keys, size_t count) {
    std::string out;
    for (size_t i = 0; i < count; ++i) out += keys.ReadKey();
    return out;
  }

  int master_ = -1;
  int slave_ = -1;
};

bool SameSettings(const struct termios& a, const struct termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
         std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

TEST_F(Pty, RawForTheRunAndRestoredAfter) {
  struct termios before{};
  ASSERT_EQ(::tcgetattr(slave_, &before), 0);
  {
    TerminalConsole console(slave_, true);
    TerminalKeyboard keys(slave_, console);
    struct termios during{};
    ASSERT_EQ(::tcgetattr(slave_, &during), 0);
    EXPECT_EQ(during.c_lflag & (ICANON | ECHO), 0u);
    EXPECT_NE(during.c_lflag & ISIG, 0u) << "Ctrl-C must still raise the break";
    EXPECT_EQ(during.c_iflag & ICRNL, 0u) << "Enter must read as 13";
    keys.EndRun();
    struct termios after{};
    ASSERT_EQ(::tcgetattr(slave_, &after), 0);
    EXPECT_TRUE(SameSettings(before, after));
  }
  struct termios atEnd{};
  ASSERT_EQ(::tcgetattr(slave_, &atEnd), 0);
  EXPECT_TRUE(SameSettings(before, atEnd));
}

// Typed while the terminal was still in its normal mode, before the run
// started: nothing is flushed, and every key comes in the order typed.
TEST_F(Pty, TypeAheadIsKeptInOrder) {
  std::string typed;
  std::string expected;
  for (int i = 0; i < 60; ++i) {
    const char letter = static_cast<char>('a' + i % 26);
    typed += letter;
    expected += letter;
    switch (i % 4) {
      case 0: typed += "\x1b[A"; expected += "\0\x48"s; break;
      case 1: typed += "\x1bOP"; expected += "\0\x3b"s; break;
      case 2: typed += "\x1b[24~"; expected += "\0\x86"s; break;
      default: typed += "\x1b[99~"; expected += "\0\0"s; break;
    }
  }
  typed += "\x1b";  // a lone Esc last: the key Esc once the short wait is over
  expected += "\x1b";
  Type(typed);
  Screen();  // the echo of the normal mode

  TerminalConsole console(slave_, true);
  TerminalKeyboard keys(slave_, console);
  ASSERT_TRUE(keys.KeyPressed()) << "the keys typed ahead were lost";
  EXPECT_EQ(ReadAll(keys, expected.size()), expected);
  EXPECT_FALSE(keys.KeyPressed());
}

TEST_F(Pty, KeyPressedNeitherBlocksNorConsumes) {
  TerminalConsole console(slave_, true);
  TerminalKeyboard keys(slave_, console);
  EXPECT_FALSE(keys.KeyPressed());
  Type("\x1b[B");
  // The bytes may need a moment to pass the line discipline.
  for (int i = 0; i < 100 && !keys.KeyPressed(); ++i) ::usleep(10000);
  EXPECT_TRUE(keys.KeyPressed());
  EXPECT_TRUE(keys.KeyPressed());
  EXPECT_EQ(keys.ReadKey(), 0);
  EXPECT_TRUE(keys.KeyPressed()) << "the scan code is still waiting";
  EXPECT_EQ(keys.ReadKey(), 80);
  EXPECT_FALSE(keys.KeyPressed());
}

TEST_F(Pty, BreakEndsAWaitingRead) {
  InstallSignalHandlers();
  ClearBreak();
  TerminalConsole console(slave_, true);
  TerminalKeyboard keys(slave_, console);
  ::raise(SIGINT);
  try {
    keys.ReadKey();
    ADD_FAILURE() << "ReadKey returned after a break";
  } catch (const RunEnd& end) {
    EXPECT_EQ(end.ExitCode, 255);
  }
  EXPECT_EQ(EndSignal(), SIGINT);
  ClearBreak();
  ForgetEndSignal();
  DrainBreakWake();
}

// The console and a listing on the same terminal share one buffer: the
// screen shows them in program order, and the tracked row counts both.
TEST_F(Pty, BothStreamsInProgramOrderAndTracked) {
  TerminalConsole console(slave_, true);
  TerminalKeyboard keys(slave_, console);
  std::unique_ptr<TextOut> listing = MakeConsoleListing(console);
  console.ClrScr();
  console.Write("c:\\dir\\");
  console.ClrEol();
  console.Write("\r");
  for (int i = 0; i < 5; ++i) listing->Write("line " + std::to_string(i) + "\r\n");
  console.Write("Pause / Esc quits\r\n");
  EXPECT_EQ(console.WhereY(), 7);
  Type("x");
  EXPECT_EQ(keys.ReadKey(), 'x');  // a key read shows what is pending first
  std::string shown = Screen();
  // The terminal's output processing turns each LF into CR LF.
  for (size_t at = shown.find("\r\r\n"); at != std::string::npos; at = shown.find("\r\r\n", at))
    shown.erase(at, 1);
  EXPECT_EQ(shown,
            "\x1b[H\x1b[2J" "c:\\dir\\\x1b[K\r"
            "line 0\r\nline 1\r\nline 2\r\nline 3\r\nline 4\r\nPause / Esc quits\r\n");
  for (int i = 0; i < 40; ++i) listing->Write("more\r\n");
  EXPECT_EQ(console.WhereY(), 25) << "the bottom row holds once the screen scrolls";
  listing->Close();
}

// One write per directory costs more than the walk on a fast disk: quick
// progress displays on one row reach the terminal as the latest of them.
TEST_F(Pty, QuickProgressDisplaysShowTheLatest) {
  TerminalConsole console(slave_, true);
  console.ClrScr();
  console.Flush();
  for (int i = 0; i < 1000; ++i) console.Progress("c:\\dir" + std::to_string(i) + "\\");
  EXPECT_EQ(console.WhereY(), 1);
  console.Flush();
  const std::string shown = Screen();
  EXPECT_LT(Count(shown, "\x1b[K\r"), 100u) << "most displays were overwritten before they were shown";
  EXPECT_TRUE(shown.ends_with("c:\\dir999\\\x1b[K\r")) << shown.substr(shown.size() > 200 ? shown.size() - 200 : 0);
}

// A path wider than the terminal shows its last characters, one column
// short of the edge, so the display never takes a second row; whole UTF-8
// characters only.
TEST_F(Pty, ProgressDisplayKeepsToOneRow) {
  TerminalConsole console(slave_, true);
  console.ClrScr();
  console.Flush();
  std::string longPath = "c:\\";
  for (int i = 0; i < 40; ++i) longPath += "dé\\";  // 3 characters, 4 bytes each
  longPath += "tail€\\";
  console.Progress(longPath);
  console.Flush();
  EXPECT_EQ(console.WhereY(), 1);
  console.Progress("c:\\short\\");
  console.Flush();
  EXPECT_EQ(console.WhereY(), 1);
  const std::string shown = Screen();
  const std::string tail = "\\" + [] {
    std::string s;
    for (int i = 0; i < 24; ++i) s += "dé\\";
    return s;
  }() + "tail€\\";
  ASSERT_EQ(CharCount(tail), 79u);
  EXPECT_NE(shown.find("\x1b[H\x1b[2J" + tail + "\x1b[K\r"), std::string::npos) << shown;
  EXPECT_TRUE(shown.ends_with("c:\\short\\\x1b[K\r")) << shown;
}

// Text given to the console is filtered before the console adds its own
// sequences: bytes that are not UTF-8 and C1 controls show as "?", on all
// three ways in, and the rows counted stay right.
TEST_F(Pty, InvalidUtf8AndC1ControlsShowAsQuestionMarks) {
  TerminalConsole console(slave_, false);
  std::unique_ptr<TextOut> listing = MakeConsoleListing(console);
  console.Write("w\xff\xc2\x9b" "31m é\r\n");
  listing->Write("l\xc2\x9d" "0;PWNED\xc2\x9c\xfe\r\n");
  WriteIn(console, Yellow, "y\x9b\r\n");
  console.Progress("p\xc2\x90\xc3");
  console.Flush();
  EXPECT_EQ(console.WhereY(), 4);
  std::string shown = Screen();
  for (size_t at = shown.find("\r\r\n"); at != std::string::npos; at = shown.find("\r\r\n", at)) shown.erase(at, 1);
  EXPECT_EQ(shown, "w??31m é\r\nl?0;PWNED??\r\n\x1b[93my?\r\n\x1b[39mp??\x1b[K\r");
  listing->Close();
}

// The progress throttle's clock, moved by the tests.
ProgressThrottle::Clock::time_point fakeNow;
ProgressThrottle::Clock::time_point FakeNow() { return fakeNow; }

// A display held back is shown by the next keyboard poll once it is due,
// even when nothing else is written for a while, and not before.
TEST_F(Pty, HeldBackDisplayIsShownByALaterPoll) {
  using std::chrono::milliseconds;
  fakeNow = ProgressThrottle::Clock::time_point(std::chrono::seconds(1));
  TerminalConsole console(slave_, true, FakeNow);
  TerminalKeyboard keys(slave_, console);
  console.Progress("c:\\first\\");
  fakeNow += milliseconds(10);
  console.Progress("c:\\second\\");
  fakeNow += milliseconds(29);
  EXPECT_FALSE(keys.KeyPressed());
  const std::string early = Screen();
  EXPECT_NE(early.find("c:\\first\\"), std::string::npos) << early;
  EXPECT_EQ(early.find("second"), std::string::npos) << early;
  fakeNow += milliseconds(1);
  EXPECT_FALSE(keys.KeyPressed());
  EXPECT_NE(Screen().find("c:\\second\\\x1b[K\r"), std::string::npos);
}

TEST_F(Pty, NewWindowSizeIsFollowed) {
  InstallSignalHandlers();
  TerminalConsole console(slave_, true);
  console.Write(std::string(30, '\n'));
  EXPECT_EQ(console.WhereY(), 25);
  struct winsize ws{};
  ws.ws_row = 50;
  ws.ws_col = 80;
  ASSERT_EQ(::ioctl(slave_, TIOCSWINSZ, &ws), 0);
  ::raise(SIGWINCH);  // the pair is not this process's terminal: no signal comes by itself
  console.Write(std::string(10, '\n'));
  EXPECT_EQ(console.WhereY(), 35);
  Screen();
}

TEST_F(Pty, ColoursAndCursorComeBackAtTheEnd) {
  TerminalConsole console(slave_, false);
  TerminalKeyboard keys(slave_, console);
  console.SetCursorShape(0x2807);
  console.TextColor(Yellow);
  console.Write("warning");
  console.EndRun();
  const std::string shown = Screen();
  EXPECT_EQ(shown, "\x1b[?25l\x1b[93mwarning\x1b[39m\x1b[?25h");
}

}  // namespace
}  // namespace delvo::testing
