// Scratch trees and run helpers shared by the tests, on Windows: the same
// helpers as on Linux over the Win32 file calls and the Windows bundle.
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "run/run.h"
#include "support/fixture.h"
#include "windows/windows_platform.h"

namespace delvo::testing {

// Builds scratch trees and runs the program over them in two ways. RunInProcess calls RunDelvo
// inside the test process, with a TestConsole for the screen and the keys, while RunBinary starts
// delvo.exe as a child whose standard streams are files. StateHarness instead sets up the
// program's state for a test to drive directly. The trees and the stream files created here lie in
// numbered folders under ScratchRoot, which has to exist first.
std::string ScratchRoot();  // test_main_windows.cpp

namespace {

// Seconds since the epoch as a FILETIME.
FILETIME FileTimeOf(int64_t seconds) {
  // A FILETIME counts units of 100 ns from 1601, and 11644473600 is the number of seconds from
  // then to 1970. Second 0 thus becomes 116444736000000000, split below into two 32-bit halves.
  const uint64_t t = static_cast<uint64_t>(seconds + 11644473600LL) * 10000000ULL;
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(t & 0xFFFFFFFFu);
  ft.dwHighDateTime = static_cast<DWORD>(t >> 32);
  return ft;
}

void SetTime(const std::filesystem::path& path, int64_t seconds) {
  // Without FILE_FLAG_BACKUP_SEMANTICS a directory cannot be opened, and MakeTree sets times on
  // directories too.
  const HANDLE h = ::CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  const FILETIME ft = FileTimeOf(seconds);
  ::SetFileTime(h, nullptr, &ft, &ft);
  ::CloseHandle(h);
}

}  // namespace

std::string NewScratchDir() {
  // Shared by all callers in the process, so each call gets a new number and RunBinary's three
  // calls give three folders.
  static int counter = 0;
  const std::string dir = ScratchRoot() + "\\" + std::to_string(++counter);
  std::filesystem::create_directory(dir);
  return dir;
}

int64_t UtcTime(int year, int month, int day, int hour, int min, int sec) {
  SYSTEMTIME st{};
  st.wYear = static_cast<WORD>(year);
  st.wMonth = static_cast<WORD>(month);
  st.wDay = static_cast<WORD>(day);
  st.wHour = static_cast<WORD>(hour);
  st.wMinute = static_cast<WORD>(min);
  st.wSecond = static_cast<WORD>(sec);
  FILETIME ft;
  ::SystemTimeToFileTime(&st, &ft);
  const uint64_t t = (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  // Undoes FileTimeOf: midnight on 1 January 1970 gives 11644473600 - 11644473600 = 0. The fields
  // are taken as UTC, with no time zone applied.
  return static_cast<int64_t>(t / 10000000ULL) - 11644473600LL;
}

std::string MakeTree(const std::vector<TreeEntry>& entries) {
  const std::string root = NewScratchDir();
  std::map<std::filesystem::path, int64_t> dirTimes;
  for (const TreeEntry& e : entries) {
    std::filesystem::path path = std::filesystem::path(root) / std::filesystem::path(e.Path).make_preferred();
    // Zero stands for "not given", so an entry cannot ask for the epoch itself.
    const int64_t mtime = e.MTime == 0 ? DefaultMTime : e.MTime;
    const bool isDir = !e.Path.empty() && e.Path.back() == '/';
    // "sub/" ends in a separator, and parent_path only strips that, leaving root\sub.
    if (isDir) path = path.parent_path();
    // Notes the parents about to be created, up to but not including the root: "a/b/c.txt" adds
    // a\b and a. This must come before create_directories, after which they would all exist. An
    // entry of its own for such a folder replaces the default time through dirTimes[path].
    for (std::filesystem::path p = path.parent_path(); p.string().size() > root.size(); p = p.parent_path()) {
      if (!std::filesystem::exists(p)) dirTimes.emplace(p, DefaultMTime);
    }
    std::filesystem::create_directories(isDir ? path : path.parent_path());
    if (isDir) {
      dirTimes[path] = mtime;
      continue;
    }
    {
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      if (!out) throw std::runtime_error("cannot create " + path.string());
      // A negative size means the content counts, with "x" for none; an empty file needs size 0.
      // With a size given, the content is ignored and the file is stretched after the stream has
      // closed.
      if (e.Size < 0) out << (e.Content.empty() ? std::string("x") : e.Content);
    }
    if (e.Size >= 0) std::filesystem::resize_file(path, static_cast<uintmax_t>(e.Size));
    SetTime(path, mtime);
    // Comes after the writing and resizing, which a read-only file would refuse. The call replaces
    // the whole set of attributes, so the archive bit is named again.
    if (e.ReadOnly) ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE);
  }
  // Directory times last: creating their entries changed them.
  for (const auto& [dir, mtime] : dirTimes) SetTime(dir, mtime);
  return root;
}

std::string DriveFor(char letter, const std::string& root) { return std::string(1, letter) + ":=" + root; }

std::string ReadFile(const std::string& path) {
  std::ifstream in(std::filesystem::path(path), std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool Exists(const std::string& path) {
  return ::GetFileAttributesW(std::filesystem::path(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

namespace {

FileServicesSetup HarnessSetup(const std::string& drives, const std::string& cwd,
                               std::map<std::string, std::string> env) {
  FileServicesSetup setup = MakeHostSetup(drives, cwd == "/" ? std::string() : cwd);
  setup.Environment = std::move(env);
  return setup;
}

}  // namespace

StateHarness::StateHarness(const std::string& drives, const std::string& cwd, std::map<std::string, std::string> env)
    : StateHarness(HarnessSetup(drives, cwd, std::move(env))) {}

// The notice callback holds this, so a harness must stay where it was built. Screen is passed
// twice, once as the screen and once as the keyboard.
StateHarness::StateHarness(FileServicesSetup setup)
    : Files(std::move(setup)),
      Bundle{Files, Screen, Screen, Args, {}, [this](std::string_view line) { Notices.emplace_back(line); }},
      St(Bundle) {
  St.Out = std::make_unique<StringTextOut>(Stdout);
}

// Both ends are included; -1 means the cells differ in colour.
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
    const size_t eq = run.Drives.find('=');
    const size_t semi = run.Drives.find(';');
    if (eq != std::string::npos) {
      // The first drive's folder is the default: in "T:=C:\a;U:=C:\b" eq is 2 and semi is 7, so 4
      // characters, "C:\a", are taken.
      cwd = run.Drives.substr(eq + 1, semi == std::string::npos ? std::string::npos : semi - eq - 1);
    }
  }
  FileServicesSetup setup = MakeHostSetup(run.Drives, cwd);
  setup.Environment = run.Env;
  RunResult result;
  setup.OpenStdout = [&result] { return std::make_unique<StringTextOut>(result.Stdout); };
  FileServices files(std::move(setup));
  // All keys are queued beforehand, since RunDelvo returns only when the run is over.
  screen.PushKeys(run.Keys);
  Platform platform{files, screen, screen, run.Args,
                    [&result](std::string_view line) { result.Report.assign(line); },
                    [&result](std::string_view line) { result.Notices.emplace_back(line); }};
  result.ExitCode = RunDelvo(platform);
  return result;
}

}  // namespace delvo::testing

namespace delvo::testing {

namespace {

// delvo.exe beside this test program's folder (build-windows\tests\..).
std::wstring DelvoExe() {
  wchar_t buf[MAX_PATH * 4];
  const DWORD n = ::GetModuleFileNameW(nullptr, buf, static_cast<DWORD>(std::size(buf)));
  return (std::filesystem::path(std::wstring(buf, n)).parent_path().parent_path() / L"delvo.exe").wstring();
}

std::wstring Quoted(const std::wstring& word) {
  std::wstring out = L"\"";
  size_t slashes = 0;
  for (const wchar_t c : word) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    // Backslashes are special to the usual argument parsing only before a quote. There n of them
    // become 2n + 1, the last one escaping the quote, so one backslash and a quote turn into three
    // and a quote; elsewhere they stay as they are.
    out.append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
    slashes = 0;
    out += c;
  }
  out.append(slashes * 2, L'\\');
  return out + L"\"";
}

HANDLE Inheritable(const std::string& path, DWORD access, DWORD disposition) {
  // TRUE makes the handle inheritable; without it the child could not use it as a standard stream.
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  return ::CreateFileW(std::filesystem::path(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                       disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

BinaryResult RunBinary(const BinaryRun& run) {
  const std::string outFile = run.StdoutPath.empty() ? NewScratchDir() + "\\stdout" : run.StdoutPath;
  const std::string errFile = NewScratchDir() + "\\stderr";
  const std::string inFile = NewScratchDir() + "\\stdin";
  {
    std::ofstream in(std::filesystem::path(inFile), std::ios::binary);
    in << run.Input;
  }
  // The child gets only these variables and the run's own, which win over the defaults; nothing
  // comes from this process's environment.
  std::map<std::string, std::string> env = {{"TZ", "UTC"}, {"NO_COLOR", "1"}, {"SYSTEMROOT", "C:\\windows"}};
  for (const auto& [k, v] : run.Env) env[k] = v;
  std::wstring block;
  for (const auto& [k, v] : env) {
    block += std::filesystem::path(k + "=" + v).wstring();
    block += L'\0';
  }
  // The block is a row of name=value strings, each ended by a null, with one more null to close
  // it.
  block += L'\0';
  const std::wstring exe = DelvoExe();
  std::wstring line = Quoted(exe);
  for (const std::string& a : run.Args) line += L" " + Quoted(std::filesystem::path(a).wstring());

  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = Inheritable(inFile, GENERIC_READ, OPEN_EXISTING);
  si.hStdOutput = Inheritable(outFile, GENERIC_WRITE, CREATE_ALWAYS);
  si.hStdError = Inheritable(errFile, GENERIC_WRITE, CREATE_ALWAYS);
  PROCESS_INFORMATION pi{};
  // With no folder given, the child starts in this process's current directory.
  const std::wstring cwd = run.Cwd.empty() ? std::wstring() : std::filesystem::path(run.Cwd).wstring();
  BinaryResult result;
  // No console for the child: the plain console on standard error.
  if (::CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT | DETACHED_PROCESS,
                       block.data(), cwd.empty() ? nullptr : cwd.c_str(), &si, &pi)) {
    ::WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    ::GetExitCodeProcess(pi.hProcess, &code);
    result.ExitCode = static_cast<int>(code);
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
  } else {
    // Tells a child that could not be started from one that ran, as long as the program itself
    // does not exit with 127.
    result.ExitCode = 127;
  }
  ::CloseHandle(si.hStdInput);
  ::CloseHandle(si.hStdOutput);
  ::CloseHandle(si.hStdError);
  result.Stdout = ReadFile(outFile);
  result.Stderr = ReadFile(errFile);
  return result;
}

}  // namespace delvo::testing
