// Windows console and keyboard: virtual-terminal sequences or the console
// functions, key events with their scan codes, Ctrl-C as a control event.
#include "windows/console_windows.h"

#include <windows.h>
// The GDI function of that name, not the listing sink.
#undef TextOut

#include <atomic>

#include "dos/break_flag.h"
#include "dos/run_end.h"

namespace delvo {

namespace {

// What the run changed on the console, kept where the control handler (its
// own thread) can put it back. Each part is written before its flag is set
// and restored by whoever clears the flag first.
struct SavedOutput {
  HANDLE handle = nullptr;
  DWORD mode = 0;
  bool modeChanged = false;
  WORD attributes = 7;
  CONSOLE_CURSOR_INFO cursor{25, TRUE};
};
SavedOutput savedOutput;
std::atomic<bool> outputHeld{false};

HANDLE savedInputHandle = nullptr;
DWORD savedInputMode = 0;
std::atomic<bool> inputHeld{false};

// Set with the break flag, so that a keyboard wait ends at once.
HANDLE breakEvent = nullptr;

void RestoreOutput() {
  if (!outputHeld.exchange(false, std::memory_order_acq_rel)) return;
  if (savedOutput.modeChanged) ::SetConsoleMode(savedOutput.handle, savedOutput.mode);
  ::SetConsoleTextAttribute(savedOutput.handle, savedOutput.attributes);
  ::SetConsoleCursorInfo(savedOutput.handle, &savedOutput.cursor);
}

void RestoreInput() {
  if (!inputHeld.exchange(false, std::memory_order_acq_rel)) return;
  ::SetConsoleMode(savedInputHandle, savedInputMode);
}

BOOL WINAPI OnConsoleControl(DWORD type) {
  switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      RequestBreak();
      if (breakEvent != nullptr) ::SetEvent(breakEvent);
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      // The process ends after this: the console goes back as it was.
      RestoreOutput();
      RestoreInput();
      return FALSE;
    default:
      return FALSE;
  }
}

// WriteConsoleW takes at most this many units at a time on older systems.
constexpr size_t WriteChunk = 8192;

void WriteWide(HANDLE out, const std::wstring& text) {
  size_t at = 0;
  while (at < text.size()) {
    size_t n = text.size() - at;
    if (n > WriteChunk) {
      n = WriteChunk;
      // A surrogate pair stays in one piece.
      if (text[at + n - 1] >= 0xD800 && text[at + n - 1] <= 0xDBFF) --n;
    }
    DWORD written = 0;
    if (!::WriteConsoleW(out, text.data() + at, static_cast<DWORD>(n), &written, nullptr) || written == 0) return;
    at += written;
  }
}

// Whether the console acts on a sequence rather than storing its bytes as
// text: a clear to the end of the row must leave the cursor where it was.
// Wine's console keeps the flag but stores the bytes; then they are blanked
// (what the clear does anyway) and the cursor goes back.
bool ActsOnSequences(HANDLE out) {
  CONSOLE_SCREEN_BUFFER_INFO before{};
  if (!::GetConsoleScreenBufferInfo(out, &before)) return false;
  static const wchar_t clear[] = L"\x1b[K";
  DWORD written = 0;
  if (!::WriteConsoleW(out, clear, 3, &written, nullptr)) return false;
  CONSOLE_SCREEN_BUFFER_INFO after{};
  if (!::GetConsoleScreenBufferInfo(out, &after)) return false;
  if (after.dwCursorPosition.X == before.dwCursorPosition.X && after.dwCursorPosition.Y == before.dwCursorPosition.Y) {
    return true;
  }
  const DWORD cells = static_cast<DWORD>(before.dwSize.X - before.dwCursorPosition.X) + 3;
  DWORD done = 0;
  ::FillConsoleOutputCharacterW(out, L' ', cells, before.dwCursorPosition, &done);
  ::FillConsoleOutputAttribute(out, before.wAttributes, cells, before.dwCursorPosition, &done);
  ::SetConsoleCursorPosition(out, before.dwCursorPosition);
  return false;
}

// A keypad key pressed while Alt is held: a digit of a character code,
// which the console gives as one character when Alt is released.
bool AltKeypadDigit(const KEY_EVENT_RECORD& k) {
  if ((k.dwControlKeyState & (LEFT_ALT_PRESSED | RIGHT_ALT_PRESSED)) == 0) return false;
  if (k.wVirtualKeyCode >= VK_NUMPAD0 && k.wVirtualKeyCode <= VK_NUMPAD9) return true;
  if ((k.dwControlKeyState & ENHANCED_KEY) != 0) return false;  // the separate cursor keys
  switch (k.wVirtualKeyCode) {
    case VK_INSERT: case VK_END: case VK_DOWN: case VK_NEXT: case VK_LEFT:
    case VK_CLEAR: case VK_RIGHT: case VK_HOME: case VK_UP: case VK_PRIOR:
      return true;
    default:
      return false;
  }
}

}  // namespace

bool IsConsoleHandle(void* handle) {
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode) != 0;
}

void InstallConsoleControlHandler() {
  if (breakEvent == nullptr) breakEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ::SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

WindowsConsole::WindowsConsole(void* output, bool noColor, Clock now, bool virtualTerminal)
    : BufferedScreen(noColor, now), out_(output) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (::GetConsoleScreenBufferInfo(out_, &info)) restingAttributes_ = info.wAttributes;
  CONSOLE_CURSOR_INFO cursor{25, TRUE};
  ::GetConsoleCursorInfo(out_, &cursor);
  DWORD mode = 0;
  const bool haveMode = ::GetConsoleMode(out_, &mode) != 0;
  savedOutput.handle = out_;
  savedOutput.mode = mode;
  savedOutput.modeChanged = false;
  savedOutput.attributes = restingAttributes_;
  savedOutput.cursor = cursor;
  if (haveMode) {
    // Processed output: CR, LF, BS and BEL act. The sequences where the
    // console takes them; it says so by keeping the flag.
    const DWORD processed = mode | ENABLE_PROCESSED_OUTPUT | ENABLE_WRAP_AT_EOL_OUTPUT;
    DWORD got = 0;
    if (virtualTerminal && ::SetConsoleMode(out_, processed | ENABLE_VIRTUAL_TERMINAL_PROCESSING) &&
        ::GetConsoleMode(out_, &got) && (got & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 && ActsOnSequences(static_cast<HANDLE>(out_))) {
      vt_ = true;
    } else {
      ::SetConsoleMode(out_, processed);
    }
    savedOutput.modeChanged = true;
  }
  outputHeld.store(true, std::memory_order_release);
  TakeSize();
}

WindowsConsole::~WindowsConsole() {
  if (!ended_) EndRun();
}

void WindowsConsole::TakeSize() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (::GetConsoleScreenBufferInfo(out_, &info)) {
    Resize(info.srWindow.Bottom - info.srWindow.Top + 1, info.srWindow.Right - info.srWindow.Left + 1);
  }
  sizeCheck_.WroteOut(Now()());
}

void WindowsConsole::CheckSize(bool force) {
  if (force) {
    TakeSize();
  } else if (sizeCheck_.Due(Now()())) {
    Flush();
    TakeSize();
  }
}

void WindowsConsole::SetColorDirectly(int color) {
  // The colour 7 is the console's own; the others keep its background.
  WORD attributes = restingAttributes_;
  if (color != LightGray) attributes = static_cast<WORD>((restingAttributes_ & 0xF0) | (color & 15));
  ::SetConsoleTextAttribute(out_, attributes);
}

void WindowsConsole::ClearScreenDirectly() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!::GetConsoleScreenBufferInfo(out_, &info)) return;
  const DWORD cells = static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwSize.Y);
  DWORD done = 0;
  const COORD origin{0, 0};
  ::FillConsoleOutputCharacterW(out_, L' ', cells, origin, &done);
  ::FillConsoleOutputAttribute(out_, info.wAttributes, cells, origin, &done);
  ::SetConsoleCursorPosition(out_, origin);
}

void WindowsConsole::ClearToEndOfRowDirectly() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!::GetConsoleScreenBufferInfo(out_, &info)) return;
  const DWORD count = static_cast<DWORD>(info.dwSize.X - info.dwCursorPosition.X);
  DWORD done = 0;
  ::FillConsoleOutputCharacterW(out_, L' ', count, info.dwCursorPosition, &done);
  ::FillConsoleOutputAttribute(out_, info.wAttributes, count, info.dwCursorPosition, &done);
}

void WindowsConsole::CursorShown(bool visible) {
  CONSOLE_CURSOR_INFO cursor = savedOutput.cursor;
  cursor.bVisible = visible ? TRUE : FALSE;
  ::SetConsoleCursorInfo(out_, &cursor);
}

void WindowsConsole::Send(std::string_view bytes) {
  const int units = ::MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  if (units <= 0) return;
  wide_.resize(static_cast<size_t>(units));
  ::MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), wide_.data(), units);
  WriteWide(static_cast<HANDLE>(out_), wide_);
}

void WindowsConsole::EndRun() {
  ended_ = true;
  BufferedScreen::EndRun();
  RestoreOutput();
}

void AppendKeyEvent(std::string& keys, uint16_t virtualKey, uint16_t scanCode, char16_t unit, int repeat,
                    char16_t& pendingHigh) {
  std::string key;
  if (unit >= 0xD800 && unit <= 0xDBFF) {
    pendingHigh = unit;  // the character comes with its second half
    return;
  }
  if (unit >= 0xDC00 && unit <= 0xDFFF) {
    if (pendingHigh == 0) return;
    pendingHigh = 0;
    key = "?";
  } else if (unit != 0) {
    pendingHigh = 0;
    key = unit < 0x80 ? std::string(1, static_cast<char>(unit)) : std::string("?");
  } else {
    // A console that makes its key events from terminal input (Wine's)
    // may give these keys no character.
    switch (virtualKey) {
      case VK_ESCAPE: key = "\x1b"; break;
      case VK_RETURN: key = "\r"; break;
      case VK_BACK: key = "\b"; break;
      case VK_TAB: key = "\t"; break;
      default: break;
    }
  }
  if (key.empty()) {
    char scan = 0;
    switch (virtualKey) {
      case VK_SHIFT: case VK_CONTROL: case VK_MENU: case VK_LSHIFT: case VK_RSHIFT: case VK_LCONTROL:
      case VK_RCONTROL: case VK_LMENU: case VK_RMENU: case VK_LWIN: case VK_RWIN: case VK_CAPITAL:
      case VK_NUMLOCK: case VK_SCROLL: case VK_APPS: case VK_PAUSE:
        return;  // no key of its own
      // The old keyboard's codes, whatever scan code the console reports:
      // F11 and F12 had codes of their own, and a console that makes its key
      // events from terminal input may report none.
      case VK_F11: scan = static_cast<char>(133); break;
      case VK_F12: scan = static_cast<char>(134); break;
      case VK_HOME: scan = 71; break;
      case VK_UP: scan = 72; break;
      case VK_PRIOR: scan = 73; break;
      case VK_LEFT: scan = 75; break;
      case VK_RIGHT: scan = 77; break;
      case VK_END: scan = 79; break;
      case VK_DOWN: scan = 80; break;
      case VK_NEXT: scan = 81; break;
      case VK_INSERT: scan = 82; break;
      case VK_DELETE: scan = 83; break;
      default:
        if (virtualKey >= VK_F1 && virtualKey <= VK_F10) scan = static_cast<char>(59 + (virtualKey - VK_F1));
        else scan = static_cast<char>(scanCode & 0xFF);
        break;
    }
    key = std::string(1, '\0');
    key += scan;
  }
  for (int i = 0; i < (repeat > 0 ? repeat : 1); ++i) keys += key;
}

WindowsKeyboard::WindowsKeyboard(void* input, Console& console, BufferedScreen::Clock now)
    : QueuedKeyboard(console), in_(input), now_(now) {
  DWORD mode = 0;
  if (!::GetConsoleMode(in_, &mode)) return;
  savedInputHandle = in_;
  savedInputMode = mode;
  inputHeld.store(true, std::memory_order_release);
  // Keys one by one, unechoed, as key events (not terminal sequences);
  // Ctrl-C stays a control event. Keys typed ahead of the run stay waiting.
  DWORD raw = mode & ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_VIRTUAL_TERMINAL_INPUT |
                                         ENABLE_MOUSE_INPUT | ENABLE_WINDOW_INPUT);
  raw |= ENABLE_PROCESSED_INPUT;
  modeSet_ = ::SetConsoleMode(in_, raw) != 0;
  // Wine's console host puts its terminal in raw mode only once a program
  // looks at the input; until then keys typed are echoed and wait as a
  // line. A look consumes nothing.
  INPUT_RECORD record;
  DWORD seen = 0;
  ::PeekConsoleInputW(in_, &record, 1, &seen);
}

WindowsKeyboard::~WindowsKeyboard() { EndRun(); }

void WindowsKeyboard::EndRun() { RestoreInput(); }

void WindowsKeyboard::Fill() {
  INPUT_RECORD records[64];
  for (;;) {
    DWORD waiting = 0;
    if (!::GetNumberOfConsoleInputEvents(in_, &waiting)) {
      broken_ = true;
      return;
    }
    if (waiting == 0) return;
    DWORD got = 0;
    // Events are waiting: this read does not block.
    if (!::ReadConsoleInputW(in_, records, waiting < 64 ? waiting : 64, &got) || got == 0) {
      broken_ = true;
      return;
    }
    for (DWORD i = 0; i < got; ++i) {
      if (records[i].EventType != KEY_EVENT) continue;
      const KEY_EVENT_RECORD& k = records[i].Event.KeyEvent;
      if (k.bKeyDown && AltKeypadDigit(k)) continue;  // part of a character made with Alt
      if (!k.bKeyDown) {
        // A character made with Alt and the keypad comes with Alt's release.
        if (k.wVirtualKeyCode == VK_MENU && k.uChar.UnicodeChar != 0) {
          AppendKeyEvent(Keys(), 0, 0, static_cast<char16_t>(k.uChar.UnicodeChar), 1, highSurrogate_);
        }
        continue;
      }
      AppendKeyEvent(Keys(), k.wVirtualKeyCode, k.wVirtualScanCode, static_cast<char16_t>(k.uChar.UnicodeChar),
                     k.wRepeatCount, highSurrogate_);
    }
  }
}

void WindowsKeyboard::Look() {
  if (broken_) return;
  const auto now = now_();
  if (looked_ && now - lastLook_ < LookInterval) return;
  looked_ = true;
  lastLook_ = now;
  // The input handle is signalled while events wait.
  if (::WaitForSingleObject(in_, 0) == WAIT_OBJECT_0) Fill();
}

bool WindowsKeyboard::WaitForKeys() {
  if (broken_) return false;  // the console is gone: no key can ever come
  HANDLE handles[2] = {in_, breakEvent};
  const DWORD count = breakEvent != nullptr ? 2 : 1;
  const DWORD rc = ::WaitForMultipleObjects(count, handles, FALSE, INFINITE);
  if (rc == WAIT_OBJECT_0 + 1) {
    ::ResetEvent(breakEvent);
    return true;  // a break (the caller sees it), or one left over from an earlier run
  }
  if (rc != WAIT_OBJECT_0) return false;
  Fill();
  return true;
}

}  // namespace delvo
