// Assembles the Windows platform at process start; everything the whole run
// shares is read here once.
#include "windows/windows_platform.h"

#include <windows.h>
#include <shellapi.h>
// The setup has a member of that name.
#undef CreateFile

#include <algorithm>

#include "dos/dos_error.h"
#include "dos/mask.h"
#include "dos/console_listing.h"
#include "dos/terminal_safe_text_out.h"
#include "windows/console_windows.h"
#include "windows/host_windows.h"
#include "windows/plain_console_windows.h"
#include "windows/text_out_windows.h"
#include "windows/unique_handle_windows.h"
#include "windows/wide_windows.h"

namespace delvo {

namespace {

// Empty when it cannot be known.
std::string WorkingDirectory() {
  const DWORD n = ::GetCurrentDirectoryW(0, nullptr);
  if (n == 0) return {};
  std::wstring buf(n, L'\0');
  const DWORD got = ::GetCurrentDirectoryW(n, buf.data());
  if (got == 0 || got >= n) return {};
  buf.resize(got);
  std::string cwd = Narrow(buf);
  if (cwd.rfind("\\\\?\\", 0) == 0 && cwd.size() > 5 && cwd[5] == ':') cwd.erase(0, 4);
  if (cwd.size() >= 2 && cwd[1] == ':' && cwd[0] >= 'a' && cwd[0] <= 'z') cwd[0] = static_cast<char>(cwd[0] - 32);
  while (cwd.size() > 3 && cwd.back() == '\\') cwd.pop_back();
  return cwd;
}

// Names in upper case: the system finds them without regard to case, and so
// does GetEnv.
std::map<std::string, std::string> ProcessEnvironment() {
  std::map<std::string, std::string> env;
  wchar_t* block = ::GetEnvironmentStringsW();
  if (block == nullptr) return env;
  for (const wchar_t* e = block; *e != L'\0'; e += std::wcslen(e) + 1) {
    const std::wstring_view entry(e);
    // "=C:=C:\dir" entries are the per-drive directories of cmd, not variables.
    const size_t eq = entry.find(L'=', 1);
    if (entry[0] == L'=' || eq == std::wstring_view::npos) continue;
    std::string name = Narrow(entry.substr(0, eq));
    for (char& c : name) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    }
    env.emplace(std::move(name), Narrow(entry.substr(eq + 1)));
  }
  ::FreeEnvironmentStringsW(block);
  return env;
}

// Standard handles that are missing are opened on NUL, so that the run
// writes nothing into a file it did not mean.
bool OpenMissingStandardHandles() {
  const DWORD which[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  for (const DWORD std : which) {
    const HANDLE h = ::GetStdHandle(std);
    if (h != nullptr && h != INVALID_HANDLE_VALUE) continue;
    const HANDLE nul = ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                     OPEN_EXISTING, 0, nullptr);
    if (nul == INVALID_HANDLE_VALUE || !::SetStdHandle(std, nul)) return false;
  }
  return true;
}

// What a user here needs beyond the old help lines.
constexpr const char* HelpNotes =
    "Drives:\n"
    "The drives are the system's own. DELVO_DRIVES puts a directory or a FAT\n"
    "image in the place of a letter, for example\n"
    "DELVO_DRIVES=T:=C:\\src\\tree;A:=floppy.img. A path without a drive is\n"
    "on the current drive.\n"
    "\n"
    "Wildcards:\n"
    "Give the file specification as it stands, in cmd and in PowerShell:\n"
    "delvo *.bak, delvo d:\\src\\*.c /f. Only the first word is the file\n"
    "specification.\n"
    "\n"
    "Where:\n"
    "delvo *.bak        searches the whole current drive, from its root\n"
    "delvo .\\*.bak      searches the current directory and below\n"
    "\n"
    "For programs:\n"
    "delvo *.bak --json       JSON Lines: path, host, name, dir, size, attr,\n"
    "                         time (packed with /K), each line ending in LF\n"
    "delvo *.bak --print0     host paths, each ending in a NUL\n"
    "Both list what the listing lists, with no screen; not with /D /DY /B /L.\n"
    "\n"
    "delvo /? shows this help on the console; delvo.txt, beside delvo.exe in\n"
    "its ZIP, has the whole manual.\n";

void WriteStderrLine(std::string_view line) {
  std::string text = "DELVO: ";
  text.append(line);
  text += "\r\n";
  (void)WriteAllHandle(::GetStdHandle(STD_ERROR_HANDLE), text);
}

}  // namespace

std::vector<std::string> CommandLineWords() {
  std::vector<std::string> words;
  int argc = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  if (argv == nullptr) return words;
  for (int i = 1; i < argc; ++i) {
    if (argv[i][0] != L'\0') words.push_back(Narrow(argv[i]));
  }
  ::LocalFree(argv);
  return words;
}

FileServicesSetup MakeHostSetup(const std::string& delvoDrives, const std::string& cwd) {
  const DriveHost& host = WindowsHost();
  const std::string table = delvoDrives.empty() ? std::string() : MergeDriveTables(host.DefaultTable(), delvoDrives);
  FileServicesSetup setup = ReadDriveTable(host, table, cwd);
  setup.HelpNotes = HelpNotes;
  // DELVO.LOG and other text files are made in that working directory.
  setup.CreateFile = [cwd](const std::string& name, FileId& id) {
    if (cwd.empty()) FailIo(PathNotFound, "cannot create " + ShownText(name), "the working directory is unknown");
    return CreateTextFile(cwd + (cwd.back() == '\\' ? "" : "\\") + name, id);
  };
  return setup;
}

struct WindowsPlatform::Parts {
  std::unique_ptr<FileServices> files;
  std::unique_ptr<WindowsConsole> windowsConsole;
  std::unique_ptr<Console> console;
  std::unique_ptr<Keyboard> keyboard;
  std::vector<std::string> args;
  // The console's own buffers, closed after the console and keyboard.
  UniqueHandle conout;
  UniqueHandle conin;
  // Standard error is the console: notices go through it, in screen order.
  bool stderrIsConsole = false;
};

namespace {

HANDLE OpenConsoleDevice(const wchar_t* name) {
  return ::CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                       nullptr);
}

}  // namespace

WindowsPlatform::WindowsPlatform() : parts_(std::make_unique<Parts>()) {
  // A drive without its disk answers an error, never a dialog box.
  ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  if (!OpenMissingStandardHandles()) {
    startError_ = OtherError;
    return;
  }
  parts_->args = CommandLineWords();

  const std::string cwd = WorkingDirectory();
  std::map<std::string, std::string> env = ProcessEnvironment();
  const auto drives = env.find("DELVO_DRIVES");
  FileServicesSetup setup = MakeHostSetup(drives == env.end() ? "" : drives->second, cwd);
  // The drive table is checked before anything else: no console, no screen.
  if (!setup.TableError.empty() && !ShowsOnlyHelp(parts_->args)) {
    WriteStderrLine(setup.TableError);
    startError_ = InvalidDrive;
    return;
  }
  // In the working directory itself, whatever its path (or whether it has one).
  setup.CreateFile = [](const std::string& name, FileId& id) { return CreateTextFile(name, id); };
  setup.Environment = std::move(env);
  const HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
  const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  const HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
  // The console of the process, as /dev/tty on Linux: its screen buffer
  // and its input, whatever the standard handles are.
  InstallConsoleControlHandler();
  parts_->conout.Reset(OpenConsoleDevice(L"CONOUT$"));
  parts_->conin.Reset(OpenConsoleDevice(L"CONIN$"));
  // A listing for programs leaves the console alone (its modes, its
  // screen, its keys); what such a run must say goes to standard error.
  const bool forPrograms = ListsForPrograms(parts_->args);
  const bool haveConsole = !forPrograms && parts_->conout.Valid() && IsConsoleHandle(parts_->conout.Get()) &&
                           parts_->conin.Valid() && IsConsoleHandle(parts_->conin.Get());
  bool stdoutIsConsole = false;
  if (haveConsole) {
    const auto noColor = setup.Environment.find("NO_COLOR");
    const bool plainColors = noColor != setup.Environment.end() && !noColor->second.empty();
    parts_->windowsConsole = std::make_unique<WindowsConsole>(parts_->conout.Get(), plainColors);
    parts_->keyboard = std::make_unique<WindowsKeyboard>(parts_->conin.Get(), *parts_->windowsConsole);
    stdoutIsConsole = IsConsoleHandle(out);
    parts_->stderrIsConsole = IsConsoleHandle(err);
  } else {
    parts_->console = std::make_unique<PlainConsole>(err);
    if (forPrograms) parts_->keyboard = std::make_unique<NoKeyboard>();
    else parts_->keyboard = std::make_unique<StreamKeyboard>(in, *parts_->console);
  }
  if (stdoutIsConsole) {
    WindowsConsole* console = parts_->windowsConsole.get();
    setup.OpenStdout = [console] { return MakeConsoleListing(*console); };
  } else if (forPrograms && IsConsoleHandle(out) &&
             std::find(parts_->args.begin(), parts_->args.end(), Print0Word) != parts_->args.end()) {
    // Raw names are for a program; on a console they are shown safely.
    setup.OpenStdout = [out] { return MakeTerminalSafeTextOut(MakeHandleTextOut(out, false)); };
  } else {
    setup.OpenStdout = [out] { return MakeHandleTextOut(out, false); };
  }
  setup.StdoutId = DiskFileId(out);
  parts_->files = std::make_unique<FileServices>(std::move(setup));
}

WindowsPlatform::~WindowsPlatform() {
  if (!parts_) return;
  parts_->keyboard.reset();
  parts_->console.reset();
  parts_->windowsConsole.reset();
}

Platform WindowsPlatform::Bundle() {
  Parts* parts = parts_.get();
  Console& console = parts->windowsConsole ? static_cast<Console&>(*parts->windowsConsole) : *parts->console;
  return Platform{*parts_->files, console, *parts_->keyboard, parts_->args, WriteStderrLine,
                  MakeNoticeSink(console, parts->stderrIsConsole, WriteStderrLine)};
}

}  // namespace delvo
