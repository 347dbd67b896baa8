// Assembles the Linux platform at process start; everything the whole run
// shares is read here once.
#include "linux/linux_platform.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "dos/dos_error.h"
#include "dos/shown_text.h"
#include "dos/platform_start.h"
#include "linux/fd_text_out_linux.h"
#include "linux/host_linux.h"
#include "linux/plain_console_linux.h"
#include "linux/signals_linux.h"
#include "linux/terminal_linux.h"
#include "linux/unique_fd_linux.h"
#include "linux/write_all_linux.h"

extern char** environ;

namespace delvo {

namespace {

// What a user here needs beyond the old help lines.
constexpr const char* HelpNotes =
    "Drives:\n"
    "DELVO_DRIVES maps drive letters onto host directories or FAT images,\n"
    "for example DELVO_DRIVES='C:=/;D:=/mnt/data;A:=floppy.img'. Unset, the\n"
    "table is C:=/. A path without a drive is on the drive that holds the\n"
    "working directory.\n"
    "\n"
    "Quoting:\n"
    "Quote the file specification, so that the shell neither expands its\n"
    "wildcards nor eats its backslashes: delvo '*.bak', delvo 'd:\\src\\*.c' /f.\n"
    "Only the first word is the file specification.\n"
    "\n"
    "Where:\n"
    "delvo '*.bak'      searches the whole current drive, from its root\n"
    "delvo '.\\*.bak'    searches the working directory and below\n"
    "\n"
    "For programs:\n"
    "delvo '*.bak' --print0 | xargs -0 rm    host paths as stored, each ending\n"
    "                                        in a NUL\n"
    "delvo '*.bak' --json                    JSON Lines: path, host, name, dir,\n"
    "                                        size, attr, time (packed with /K)\n"
    "Both list what the listing lists, with no screen; not with /D /DY /B /L.\n"
    "\n"
    "delvo /? shows this help on the console; man delvo has the whole manual.\n";

}  // namespace

FileServicesSetup MakeHostSetup(const std::string& drivesText, const std::string& cwd) {
  FileServicesSetup setup = ReadDriveTable(LinuxHost(), drivesText, cwd);
  setup.HelpNotes = HelpNotes;
  // DELVO.LOG and other text files are made in the working directory.
  setup.CreateFile = [cwd](const std::string& name, FileId& id) {
    const UniqueFd dir(cwd.empty() ? -1 : ::open(cwd.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.Valid()) FailIo(PathNotFound, "cannot create " + ShownText(name), "the working directory is unknown");
    return CreateTextFile(dir.Get(), name, id);
  };
  return setup;
}

int EndProcess(int code) {
  const int sig = EndSignal();
  if (sig != 0) EndBySignal(sig);
  return sig != 0 ? 128 + sig : code;
}

bool OpenClosedStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number: this very one.
    const int got = ::open("/dev/null", O_RDWR);
    if (got < 0) return false;
    if (got != fd) {
      const UniqueFd extra(got);
      if (::dup2(got, fd) < 0) return false;
    }
  }
  return true;
}

namespace {

// The terminal console as the run writes to it, with the text of the
// cursor's row kept (with its colours), so that a question can be put back
// on the screen when the run is continued after a stop: the shell wrote
// over the screen meanwhile.
class RowKeepingConsole final : public Console, public QuestionRow {
 public:
  explicit RowKeepingConsole(TerminalConsole& inner) : inner_(inner) {}
  void Write(std::string_view text) override {
    Keep(text);
    inner_.Write(text);
  }
  void WriteListing(std::string_view text) override {
    Keep(text);
    inner_.WriteListing(text);
  }
  void TextColor(int color) override {
    color_ = color;
    inner_.TextColor(color);
  }
  void ClrScr() override {
    row_.clear();
    inner_.ClrScr();
  }
  void ClrEol() override { inner_.ClrEol(); }
  int WhereY() override { return inner_.WhereY(); }
  uint16_t CursorShape() override { return inner_.CursorShape(); }
  void SetCursorShape(uint16_t shape) override { inner_.SetCursorShape(shape); }
  void Progress(std::string_view text) override {
    row_.clear();  // it ends with a CR: what follows overwrites it
    inner_.Progress(text);
  }
  void FlushIfDue() override { inner_.FlushIfDue(); }
  void Flush() override { inner_.Flush(); }
  void EndRun() override { inner_.EndRun(); }

  bool Empty() const override {
    for (const auto& part : row_) {
      if (!part.second.empty()) return false;
    }
    return true;
  }
  void ShowAgain() override {
    inner_.Write("\r");
    inner_.ClrEol();
    for (const auto& [color, text] : row_) {
      inner_.TextColor(color);
      inner_.Write(text);
    }
    inner_.TextColor(color_);
    inner_.Flush();
  }

 private:
  void Keep(std::string_view text) {
    for (const char c : text) {
      if (c == '\n' || c == '\r') {
        row_.clear();
      } else if (c == 8) {
        while (!row_.empty() && row_.back().second.empty()) row_.pop_back();
        if (!row_.empty()) row_.back().second.pop_back();
      } else if (c != 7) {
        if (row_.empty() || row_.back().first != color_) row_.emplace_back(color_, std::string());
        row_.back().second += c;
      }
    }
  }

  TerminalConsole& inner_;
  int color_ = LightGray;
  std::vector<std::pair<int, std::string>> row_;  // the row's text by colour
};

// The Linux answers to the start sequence.
class LinuxStart final : public HostStart {
 public:
  LinuxStart(int argc, char** argv) : argc_(argc), argv_(argv) {}
  ~LinuxStart() override {
    // After the console and keyboard that use it.
    terminal_.reset();
    ttyFd_.Reset();
  }

  bool PrepareProcess() override {
    if (!OpenClosedStandardStreams()) return false;
    // Each level of a walk holds its directory open: allow deep trees.
    struct rlimit rl;
    if (::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
      rl.rlim_cur = rl.rlim_max;
      ::setrlimit(RLIMIT_NOFILE, &rl);
    }
    return true;
  }

  std::vector<std::string> Words() override {
    std::vector<std::string> words;
    for (int i = 1; i < argc_; ++i) {
      if (argv_[i][0] != '\0') words.emplace_back(argv_[i]);
    }
    return words;
  }

  std::string WorkingDirectory() override {
    // Empty when it cannot be known: removed, or too long for the host to tell.
    char buf[PATH_MAX];
    if (::getcwd(buf, sizeof buf) == nullptr || buf[0] != '/') return {};
    return buf;
  }

  std::map<std::string, std::string> Environment() override {
    std::map<std::string, std::string> env;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
      const char* eq = std::strchr(*e, '=');
      if (eq == nullptr) continue;
      env.emplace(std::string(*e, static_cast<size_t>(eq - *e)), std::string(eq + 1));
    }
    return env;
  }

  FileServicesSetup Setup(const std::string& delvoDrives, const std::string& cwd) override {
    return MakeHostSetup(delvoDrives, cwd);
  }

  std::unique_ptr<TextOut> CreateTextFile(const std::string& name, FileId& id) override {
    return delvo::CreateTextFile(name, id);
  }

  void WriteStderr(std::string_view bytes) override { WriteAllQuietly(STDERR_FILENO, bytes); }
  // For the person or the script reading it on Linux.
  std::string_view StderrLineEnd() const override { return "\n"; }

  void InstallBreakHandlers() override { InstallSignalHandlers(); }

  HostConsole OpenConsole(bool noColor, bool leaveTerminal) override {
    HostConsole c;
    if (!leaveTerminal) ttyFd_.Reset(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!ttyFd_.Valid()) {
      c.Output = std::make_unique<PlainConsole>(STDERR_FILENO);
      if (leaveTerminal) c.Keys = std::make_unique<NoKeyboard>();
      else c.Keys = std::make_unique<StreamKeyboard>(STDIN_FILENO, *c.Output);
      return c;
    }
    terminal_ = std::make_unique<TerminalConsole>(ttyFd_.Get(), noColor);
    auto console = std::make_unique<RowKeepingConsole>(*terminal_);
    c.Keys = std::make_unique<TerminalKeyboard>(ttyFd_.Get(), *console, console.get());
    c.Output = std::move(console);
    // The console opened /dev/tty, whose device number is its own, so ask
    // whether a stream is this session's controlling terminal.
    const auto isConsole = [](int fd) { return ::isatty(fd) && ::tcgetsid(fd) == ::getsid(0); };
    c.StdoutIsConsole = isConsole(STDOUT_FILENO);
    c.StderrIsConsole = isConsole(STDERR_FILENO);
    return c;
  }

  std::unique_ptr<TextOut> OpenStdout(std::function<void()> beforeWait) override {
    return MakeFdTextOut(STDOUT_FILENO, false, StdoutName, std::move(beforeWait));
  }

  FileId StdoutId() override { return RegularFileId(STDOUT_FILENO); }
  bool StdoutIsTerminal() override { return ::isatty(STDOUT_FILENO) != 0; }

 private:
  int argc_;
  char** argv_;
  UniqueFd ttyFd_;
  std::unique_ptr<TerminalConsole> terminal_;
};

}  // namespace

std::unique_ptr<HostStart> MakeLinuxStart(int argc, char** argv) { return std::make_unique<LinuxStart>(argc, argv); }

}  // namespace delvo
