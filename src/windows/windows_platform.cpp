// Assembles the Windows platform at process start; everything the whole run
// shares is read here once.
#include "windows/windows_platform.h"

#include <windows.h>
#include <shellapi.h>
// The setup has a member of that name.
#undef CreateFile

#include <algorithm>

#include "dos/dos_error.h"
#include "dos/shown_text.h"
#include "dos/platform_start.h"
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

namespace {

HANDLE OpenConsoleDevice(const wchar_t* name) {
  return ::CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                       nullptr);
}

// The Windows answers to the start sequence.
class WindowsStart final : public HostStart {
 public:
  ~WindowsStart() override {
    // The console's own buffers, closed after the console and keyboard.
    conout_.Reset();
    conin_.Reset();
  }

  bool PrepareProcess() override {
    // A drive without its disk answers an error, never a dialog box.
    ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    return OpenMissingStandardHandles();
  }

  std::vector<std::string> Words() override { return CommandLineWords(); }
  std::string WorkingDirectory() override { return delvo::WorkingDirectory(); }
  std::map<std::string, std::string> Environment() override { return ProcessEnvironment(); }

  FileServicesSetup Setup(const std::string& delvoDrives, const std::string& cwd) override {
    return MakeHostSetup(delvoDrives, cwd);
  }

  std::unique_ptr<TextOut> CreateTextFile(const std::string& name, FileId& id) override {
    return delvo::CreateTextFile(name, id);
  }

  std::string_view StderrLineEnd() const override { return "\r\n"; }
  void WriteStderr(std::string_view bytes) override { (void)WriteAllHandle(::GetStdHandle(STD_ERROR_HANDLE), bytes); }

  void InstallBreakHandlers() override { InstallConsoleControlHandler(); }

  HostConsole OpenConsole(bool noColor, bool leaveTerminal) override {
    HostConsole c;
    // The console of the process, as /dev/tty on Linux: its screen buffer
    // and its input, whatever the standard handles are.
    conout_.Reset(OpenConsoleDevice(L"CONOUT$"));
    conin_.Reset(OpenConsoleDevice(L"CONIN$"));
    const bool haveConsole = !leaveTerminal && conout_.Valid() && IsConsoleHandle(conout_.Get()) &&
                             conin_.Valid() && IsConsoleHandle(conin_.Get());
    if (!haveConsole) {
      c.Output = MakePlainConsole(::GetStdHandle(STD_ERROR_HANDLE));
      if (leaveTerminal) c.Keys = std::make_unique<NoKeyboard>();
      else c.Keys = std::make_unique<StreamKeyboard>(::GetStdHandle(STD_INPUT_HANDLE), *c.Output);
      return c;
    }
    auto console = std::make_unique<WindowsConsole>(conout_.Get(), noColor);
    c.Keys = std::make_unique<WindowsKeyboard>(conin_.Get(), *console);
    c.Output = std::move(console);
    c.StdoutIsConsole = IsConsoleHandle(::GetStdHandle(STD_OUTPUT_HANDLE));
    c.StderrIsConsole = IsConsoleHandle(::GetStdHandle(STD_ERROR_HANDLE));
    return c;
  }

  std::unique_ptr<TextOut> OpenStdout(std::function<void()> beforeWait) override {
    return MakeHandleTextOut(::GetStdHandle(STD_OUTPUT_HANDLE), false, StdoutName, std::move(beforeWait));
  }

  FileId StdoutId() override { return DiskFileId(::GetStdHandle(STD_OUTPUT_HANDLE)); }
  bool StdoutIsTerminal() override { return IsConsoleHandle(::GetStdHandle(STD_OUTPUT_HANDLE)); }

 private:
  UniqueHandle conout_;
  UniqueHandle conin_;
};

}  // namespace

std::unique_ptr<HostStart> MakeWindowsStart() { return std::make_unique<WindowsStart>(); }

}  // namespace delvo
