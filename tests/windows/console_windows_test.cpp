// The Windows console and keyboard over a real console: text, colours and
// clearing read back from a screen buffer of its own, keys put into the
// console's input as events, a Ctrl-C sent to the console. The console
// tests need one; the key table does not. Under Wine a console exists when
// a standard stream is a terminal, and the terminal must stay quiet (a
// terminal whose input ends sends bytes that arrive as keys):
//   script -qec "wine64 delvo_tests.exe" /dev/null < <(sleep 600)
#ifdef _WIN32

#include "windows/console_windows.h"

#include <gtest/gtest.h>
#include <windows.h>
#undef TextOut

#include <string>
#include <vector>

#include "dos/break_flag.h"
#include "dos/run_end.h"

namespace delvo::testing {
namespace {

// ---- Key events to the old keyboard's characters ----

struct KeyCase {
  const char* Name;
  WORD VirtualKey;
  WORD ScanCode;
  wchar_t Unit;
  int Repeat;
  std::string Keys;
};

void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.Name; }

class KeyEvents : public ::testing::TestWithParam<KeyCase> {};

TEST_P(KeyEvents, GiveTheOldKeys) {
  const KeyCase& c = GetParam();
  std::string keys;
  char16_t pending = 0;
  AppendKeyEvent(keys, c.VirtualKey, c.ScanCode, static_cast<char16_t>(c.Unit), c.Repeat, pending);
  EXPECT_EQ(keys, c.Keys);
}

std::string Ext(int scan) { return std::string(1, '\0') + static_cast<char>(scan); }

INSTANTIATE_TEST_SUITE_P(
    Table, KeyEvents,
    ::testing::Values(KeyCase{"F1", VK_F1, 0x3B, 0, 1, Ext(59)}, KeyCase{"F5", VK_F5, 0x3F, 0, 1, Ext(63)},
                      KeyCase{"F10", VK_F10, 0x44, 0, 1, Ext(68)},
                      // The hardware scan codes of F11 and F12 are 87 and 88.
                      KeyCase{"F11", VK_F11, 0x57, 0, 1, Ext(133)}, KeyCase{"F12", VK_F12, 0x58, 0, 1, Ext(134)},
                      KeyCase{"Home", VK_HOME, 0x47, 0, 1, Ext(71)}, KeyCase{"Up", VK_UP, 0x48, 0, 1, Ext(72)},
                      KeyCase{"PgUp", VK_PRIOR, 0x49, 0, 1, Ext(73)}, KeyCase{"Left", VK_LEFT, 0x4B, 0, 1, Ext(75)},
                      KeyCase{"Right", VK_RIGHT, 0x4D, 0, 1, Ext(77)}, KeyCase{"End", VK_END, 0x4F, 0, 1, Ext(79)},
                      KeyCase{"Down", VK_DOWN, 0x50, 0, 1, Ext(80)}, KeyCase{"PgDn", VK_NEXT, 0x51, 0, 1, Ext(81)},
                      KeyCase{"Ins", VK_INSERT, 0x52, 0, 1, Ext(82)}, KeyCase{"Del", VK_DELETE, 0x53, 0, 1, Ext(83)},
                      // A console fed from a terminal may give no scan code.
                      KeyCase{"F1NoScan", VK_F1, 0, 0, 1, Ext(59)}, KeyCase{"UpNoScan", VK_UP, 0, 0, 1, Ext(72)},
                      KeyCase{"Enter", VK_RETURN, 0x1C, L'\r', 1, "\r"},
                      KeyCase{"Backspace", VK_BACK, 0x0E, 8, 1, "\b"}, KeyCase{"Esc", VK_ESCAPE, 0x01, 27, 1, "\x1b"},
                      // Wine gives Esc no character.
                      KeyCase{"EscNoChar", VK_ESCAPE, 0x01, 0, 1, "\x1b"},
                      KeyCase{"EnterNoChar", VK_RETURN, 0x1C, 0, 1, "\r"},
                      KeyCase{"Letter", 'Y', 0x15, L'y', 1, "y"}, KeyCase{"CtrlLetter", 'A', 0x1E, 1, 1, "\x01"},
                      KeyCase{"NotAscii", 0xDE, 0x28, 0xE9, 1, "?"}, KeyCase{"Repeated", 'N', 0x31, L'n', 3, "nnn"},
                      KeyCase{"RepeatedF1", VK_F1, 0x3B, 0, 2, Ext(59) + Ext(59)},
                      KeyCase{"Shift", VK_SHIFT, 0x2A, 0, 1, ""}, KeyCase{"Ctrl", VK_CONTROL, 0x1D, 0, 1, ""},
                      KeyCase{"Alt", VK_MENU, 0x38, 0, 1, ""}, KeyCase{"CapsLock", VK_CAPITAL, 0x3A, 0, 1, ""},
                      // Keypad 5 without Num Lock: a key without a character.
                      KeyCase{"Clear", VK_CLEAR, 0x4C, 0, 1, Ext(76)},
                      // What the console could not name (Wine: a terminal sequence it does not know).
                      KeyCase{"Unknown", 0, 0, 0, 1, Ext(0)}),
    [](const ::testing::TestParamInfo<KeyCase>& p) { return std::string(p.param.Name); });

TEST(KeyEvents, ACharacterBeyondTheBasicPlaneIsOneKey) {
  std::string keys;
  char16_t pending = 0;
  AppendKeyEvent(keys, 0, 0, 0xD83D, 1, pending);  // U+1F600 in two events
  EXPECT_EQ(keys, "");
  AppendKeyEvent(keys, 0, 0, 0xDE00, 1, pending);
  EXPECT_EQ(keys, "?");
  // A second half without its first is nothing.
  AppendKeyEvent(keys, 0, 0, 0xDE00, 1, pending);
  EXPECT_EQ(keys, "?");
}

// ---- The console, on a screen buffer of its own ----

HANDLE OpenConsoleFile(const wchar_t* name) {
  return ::CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       0, nullptr);
}

ProgressThrottle::Clock::time_point fakeNow{};
ProgressThrottle::Clock::time_point FakeClock() { return fakeNow; }

class ScreenBuffer : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    const HANDLE probe = OpenConsoleFile(L"CONOUT$");
    const bool console = IsConsoleHandle(probe);
    if (probe != INVALID_HANDLE_VALUE) ::CloseHandle(probe);
    if (!console) GTEST_SKIP() << "no console (under Wine: run with a terminal on a standard stream)";
    buffer_ = ::CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                          CONSOLE_TEXTMODE_BUFFER, nullptr);
    ASSERT_NE(buffer_, INVALID_HANDLE_VALUE);
    // A grey-on-blue console: the resting colour is the console's own.
    ASSERT_TRUE(::SetConsoleTextAttribute(buffer_, Resting));
    ASSERT_TRUE(::GetConsoleMode(buffer_, &modeBefore_));
    fakeNow = ProgressThrottle::Clock::time_point{} + std::chrono::hours(1);
  }
  void TearDown() override {
    if (buffer_ != nullptr && buffer_ != INVALID_HANDLE_VALUE) ::CloseHandle(buffer_);
  }
  WindowsConsole Make(bool noColor = false) { return WindowsConsole(buffer_, noColor, &FakeClock, GetParam()); }

  CONSOLE_SCREEN_BUFFER_INFO Info() const {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    ::GetConsoleScreenBufferInfo(buffer_, &info);
    return info;
  }
  // Row `y` (0 at the top of the buffer), trailing blanks cut.
  std::string Row(int y) const {
    const CONSOLE_SCREEN_BUFFER_INFO info = Info();
    std::wstring cells(static_cast<size_t>(info.dwSize.X), L' ');
    DWORD got = 0;
    ::ReadConsoleOutputCharacterW(buffer_, cells.data(), static_cast<DWORD>(cells.size()),
                                  COORD{0, static_cast<SHORT>(y)}, &got);
    cells.resize(got);
    while (!cells.empty() && cells.back() == L' ') cells.pop_back();
    std::string out;
    for (const wchar_t c : cells) out += c < 0x80 ? static_cast<char>(c) : '#';
    return out;
  }
  std::wstring WideRow(int y, int n) const {
    std::wstring cells(static_cast<size_t>(n), L' ');
    DWORD got = 0;
    ::ReadConsoleOutputCharacterW(buffer_, cells.data(), static_cast<DWORD>(n), COORD{0, static_cast<SHORT>(y)}, &got);
    cells.resize(got);
    return cells;
  }
  WORD Attribute(int x, int y) const {
    WORD a = 0;
    DWORD got = 0;
    ::ReadConsoleOutputAttribute(buffer_, &a, 1, COORD{static_cast<SHORT>(x), static_cast<SHORT>(y)}, &got);
    return a;
  }
  bool CursorVisible() const {
    CONSOLE_CURSOR_INFO c{};
    ::GetConsoleCursorInfo(buffer_, &c);
    return c.bVisible != FALSE;
  }

  static constexpr WORD Resting = 0x17;
  HANDLE buffer_ = nullptr;
  DWORD modeBefore_ = 0;
};

TEST_P(ScreenBuffer, TextArrivesAsWideCharactersWithBadBytesShownAsQuestionMarks) {
  WindowsConsole con = Make();
  con.ClrScr();
  con.Write("gr\xC3\xBC\xC3\x9F bad\xFF c1\xC2\x85 \xE2\x82\xAC\r\n");
  con.Flush();
  EXPECT_EQ(WideRow(0, 15), L"gr\u00FC\u00DF bad? c1? \u20AC");
  EXPECT_EQ(con.WhereY(), 2);
  EXPECT_EQ(Info().dwCursorPosition.Y, 1);
}

TEST_P(ScreenBuffer, ColoursKeepTheBackgroundAndSevenIsTheConsolesOwn) {
  WindowsConsole con = Make();
  con.ClrScr();
  WriteIn(con, Yellow, "Y");
  WriteIn(con, White, "W");
  con.Write("g");
  con.Flush();
  EXPECT_EQ(Attribute(0, 0), 0x1E);
  EXPECT_EQ(Attribute(1, 0), 0x1F);
  EXPECT_EQ(Attribute(2, 0), Resting);
}

TEST_P(ScreenBuffer, NoColorLeavesTheAttributesAlone) {
  WindowsConsole con = Make(true);
  con.ClrScr();
  WriteIn(con, Yellow, "Y");
  con.Flush();
  EXPECT_EQ(Attribute(0, 0), Resting);
}

TEST_P(ScreenBuffer, ClearScreenHomesAndClearToEndOfRowKeepsTheStart) {
  WindowsConsole con = Make();
  con.Write("left over\r\nand more\r\n");
  con.ClrScr();
  con.Flush();
  EXPECT_EQ(Row(0), "");
  EXPECT_EQ(Row(1), "");
  EXPECT_EQ(Info().dwCursorPosition.X, 0);
  EXPECT_EQ(Info().dwCursorPosition.Y, 0);
  EXPECT_EQ(con.WhereY(), 1);
  con.Write("abcdefgh\rabc");
  con.ClrEol();
  con.Write("\r\nnext");
  con.Flush();
  EXPECT_EQ(Row(0), "abc");
  EXPECT_EQ(Row(1), "next");
}

TEST_P(ScreenBuffer, ProgressTakesOneRowShowingThePathsTailAndOnlyTheLatestWhenFast) {
  WindowsConsole con = Make();
  con.ClrScr();
  const int cols = Info().srWindow.Right - Info().srWindow.Left + 1;
  const std::string path = "c:\\" + std::string(static_cast<size_t>(cols) * 2, 'x') + "\\TAIL\\";
  con.Progress(path);
  fakeNow += std::chrono::milliseconds(5);
  con.Progress("c:\\held\\");  // within the interval: held back
  EXPECT_EQ(Row(0).size(), static_cast<size_t>(cols - 1));
  EXPECT_EQ(Row(0).substr(Row(0).size() - 6), "\\TAIL\\");
  EXPECT_EQ(Row(1), "");
  fakeNow += std::chrono::milliseconds(40);
  con.FlushIfDue();
  EXPECT_EQ(Row(0), "c:\\held\\");
  EXPECT_EQ(Info().dwCursorPosition.X, 0);
  EXPECT_EQ(con.WhereY(), 1);
}

TEST_P(ScreenBuffer, EndOfRunShowsTheCursorAndPutsColourAndModeBack) {
  {
    WindowsConsole con = Make();
    con.SetCursorShape(0x2000);
    EXPECT_FALSE(CursorVisible());
    EXPECT_EQ(con.CursorShape() & 0x2000, 0x2000);
    con.TextColor(Yellow);
    con.Write("left yellow");
    con.EndRun();
    EXPECT_TRUE(CursorVisible());
    EXPECT_EQ(Info().wAttributes, Resting);
    DWORD mode = 0;
    ASSERT_TRUE(::GetConsoleMode(buffer_, &mode));
    EXPECT_EQ(mode, modeBefore_);
  }
  // The destructor alone does it too (a run ended by an exception the
  // guard never saw).
  {
    WindowsConsole con = Make();
    con.SetCursorShape(0x2000);
    con.TextColor(White);
    con.Write("x");
  }
  EXPECT_TRUE(CursorVisible());
  EXPECT_EQ(Info().wAttributes, Resting);
}

INSTANTIATE_TEST_SUITE_P(Modes, ScreenBuffer, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& p) {
                           return std::string(p.param ? "SequencesWhereTaken" : "ConsoleFunctions");
                         });

// ---- The keyboard, on the console's input ----

class ConsoleInput : public ::testing::Test {
 protected:
  void SetUp() override {
    in_ = OpenConsoleFile(L"CONIN$");
    out_ = OpenConsoleFile(L"CONOUT$");
    if (!IsConsoleHandle(in_) || !IsConsoleHandle(out_)) GTEST_SKIP() << "no console";
    InstallConsoleControlHandler();
    ClearBreak();
    fakeNow = ProgressThrottle::Clock::time_point{} + std::chrono::hours(1);
    ASSERT_TRUE(::GetConsoleMode(in_, &modeBefore_));
    ::FlushConsoleInputBuffer(in_);
    buffer_ = ::CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                          CONSOLE_TEXTMODE_BUFFER, nullptr);
    ASSERT_NE(buffer_, INVALID_HANDLE_VALUE);
  }
  void TearDown() override {
    if (in_ != INVALID_HANDLE_VALUE) {
      ::FlushConsoleInputBuffer(in_);
      ::SetConsoleMode(in_, modeBefore_);
      ::CloseHandle(in_);
    }
    if (out_ != INVALID_HANDLE_VALUE) ::CloseHandle(out_);
    if (buffer_ != nullptr && buffer_ != INVALID_HANDLE_VALUE) ::CloseHandle(buffer_);
    ClearBreak();
  }
  void Put(const std::vector<INPUT_RECORD>& records) {
    DWORD written = 0;
    ASSERT_TRUE(::WriteConsoleInputW(in_, records.data(), static_cast<DWORD>(records.size()), &written));
    ASSERT_EQ(written, records.size());
  }
  static INPUT_RECORD Key(bool down, WORD vk, WORD scan, wchar_t ch) {
    INPUT_RECORD r{};
    r.EventType = KEY_EVENT;
    r.Event.KeyEvent.bKeyDown = down ? TRUE : FALSE;
    r.Event.KeyEvent.wRepeatCount = 1;
    r.Event.KeyEvent.wVirtualKeyCode = vk;
    r.Event.KeyEvent.wVirtualScanCode = scan;
    r.Event.KeyEvent.uChar.UnicodeChar = ch;
    return r;
  }
  static INPUT_RECORD Alt(INPUT_RECORD r, bool enhanced = false) {
    r.Event.KeyEvent.dwControlKeyState = LEFT_ALT_PRESSED | (enhanced ? ENHANCED_KEY : 0);
    return r;
  }
  static INPUT_RECORD Mouse() {
    INPUT_RECORD r{};
    r.EventType = MOUSE_EVENT;
    return r;
  }
  static INPUT_RECORD Focus() {
    INPUT_RECORD r{};
    r.EventType = FOCUS_EVENT;
    r.Event.FocusEvent.bSetFocus = TRUE;
    return r;
  }

  HANDLE in_ = INVALID_HANDLE_VALUE;
  HANDLE out_ = INVALID_HANDLE_VALUE;
  HANDLE buffer_ = nullptr;
  DWORD modeBefore_ = 0;
};

TEST_F(ConsoleInput, KeysComeInOrderAndOtherEventsAreSkipped) {
  WindowsConsole con(buffer_, true, &FakeClock, false);
  WindowsKeyboard kb(in_, con, &FakeClock);
  EXPECT_FALSE(kb.KeyPressed());  // nothing waiting: no wait either
  Put({Mouse(), Key(false, 'Q', 0x10, L'q'), Focus()});
  fakeNow += WindowsKeyboard::LookInterval;
  EXPECT_FALSE(kb.KeyPressed());
  Put({Key(true, VK_SHIFT, 0x2A, 0), Key(true, 'Y', 0x15, L'Y'), Key(false, 'Y', 0x15, L'Y'),
       Key(true, VK_F1, 0x3B, 0), Mouse(), Key(true, VK_ESCAPE, 0x01, 0)});
  // Within the interval of the last look the console is not asked again.
  EXPECT_FALSE(kb.KeyPressed());
  fakeNow += WindowsKeyboard::LookInterval;
  EXPECT_TRUE(kb.KeyPressed());
  EXPECT_TRUE(kb.KeyPressed());  // consumes nothing
  EXPECT_EQ(kb.ReadKey(), 'Y');
  EXPECT_EQ(kb.ReadKey(), 0);
  EXPECT_TRUE(kb.KeyPressed());  // the scan code waits as a key of its own
  EXPECT_EQ(kb.ReadKey(), 59);
  EXPECT_EQ(kb.ReadKey(), 27);
  EXPECT_FALSE(kb.KeyPressed());
}

TEST_F(ConsoleInput, ACharacterMadeWithAltAndTheKeypadComesWithAltsRelease) {
  WindowsConsole con(buffer_, true, &FakeClock, false);
  WindowsKeyboard kb(in_, con, &FakeClock);
  // Alt+6 5 on the keypad (Num Lock on), then Alt+4 with Num Lock off (the
  // keypad's Left), then Alt with the separate Left key, which stays a key.
  Put({Alt(Key(true, VK_MENU, 0x38, 0)), Alt(Key(true, VK_NUMPAD6, 0x4D, 0)), Alt(Key(false, VK_NUMPAD6, 0x4D, 0)),
       Alt(Key(true, VK_NUMPAD5, 0x4C, 0)), Alt(Key(false, VK_NUMPAD5, 0x4C, 0)), Key(false, VK_MENU, 0x38, L'A'),
       Alt(Key(true, VK_LEFT, 0x4B, 0)), Key(false, VK_MENU, 0x38, 0xE9), Alt(Key(true, VK_LEFT, 0x4B, 0), true)});
  std::string keys;
  while (kb.KeyPressed()) keys += kb.ReadKey();
  EXPECT_EQ(keys, "A?" + std::string(1, '\0') + "K");
}

TEST_F(ConsoleInput, LineInputAndEchoAreOffForTheRunAndBackAfterIt) {
  WindowsConsole con(buffer_, true, &FakeClock, false);
  {
    WindowsKeyboard kb(in_, con);
    DWORD mode = 0;
    ASSERT_TRUE(::GetConsoleMode(in_, &mode));
    EXPECT_EQ(mode & (ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT), 0u);
    EXPECT_NE(mode & ENABLE_PROCESSED_INPUT, 0u) << "Ctrl-C must stay a control event";
    kb.EndRun();
    ASSERT_TRUE(::GetConsoleMode(in_, &mode));
    EXPECT_EQ(mode, modeBefore_);
  }
  {
    WindowsKeyboard kb(in_, con);
  }
  DWORD mode = 0;
  ASSERT_TRUE(::GetConsoleMode(in_, &mode));
  EXPECT_EQ(mode, modeBefore_);
}

// The control event runs the handler on a thread of its own, whenever it
// comes: the wait for the key ends on it either way.
TEST_F(ConsoleInput, CtrlCEndsAWaitForAKeyWithTheBreakCode) {
  WindowsConsole con(buffer_, true, &FakeClock, false);
  WindowsKeyboard kb(in_, con);
  ASSERT_TRUE(::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0));
  try {
    kb.ReadKey();
    ADD_FAILURE() << "ReadKey returned";
  } catch (const RunEnd& end) {
    EXPECT_EQ(end.ExitCode, 255);
  }
  EXPECT_TRUE(BreakRequested());
  kb.EndRun();
  DWORD mode = 0;
  ASSERT_TRUE(::GetConsoleMode(in_, &mode));
  EXPECT_EQ(mode, modeBefore_);
}

}  // namespace
}  // namespace delvo::testing

#endif  // _WIN32
