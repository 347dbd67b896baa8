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
#include "linux/fd_text_out_linux.h"
#include "linux/host_linux.h"
#include "dos/mask.h"
#include "linux/plain_console_linux.h"
#include "linux/signals_linux.h"
#include "dos/console_listing.h"
#include "dos/terminal_safe_text_out.h"
#include "linux/terminal_linux.h"
#include "linux/unique_fd_linux.h"

extern char** environ;

namespace delvo {

namespace {

// Empty when it cannot be known: removed, or too long for the host to tell.
std::string WorkingDirectory() {
  char buf[PATH_MAX];
  if (::getcwd(buf, sizeof buf) == nullptr || buf[0] != '/') return {};
  return buf;
}

std::map<std::string, std::string> ProcessEnvironment() {
  std::map<std::string, std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const char* eq = std::strchr(*e, '=');
    if (eq == nullptr) continue;
    env.emplace(std::string(*e, static_cast<size_t>(eq - *e)), std::string(eq + 1));
  }
  return env;
}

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

void WriteStderrLine(std::string_view line) {
  std::string text = "DELVO: ";
  text.append(line);
  text += "\r\n";
  ssize_t ignored = ::write(STDERR_FILENO, text.data(), text.size());
  (void)ignored;
}

}  // namespace

namespace {

// The terminal console as the run writes to it, with the text of the
// cursor's row kept (with its colours), so that a question can be put back
// on the screen when the run is continued after a stop: the shell wrote
// over the screen meanwhile.
class RowKeepingConsole final : public Console, public QuestionRow {
 public:
  explicit RowKeepingConsole(TerminalConsole& inner) : inner_(inner) {}
  void Write(std::string_view text) override {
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
    inner_.Write(text);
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
  TerminalConsole& inner_;
  int color_ = LightGray;
  std::vector<std::pair<int, std::string>> row_;  // the row's text by colour
};

}  // namespace

struct LinuxPlatform::Parts {
  std::unique_ptr<FileServices> files;
  std::unique_ptr<TerminalConsole> terminal;
  std::unique_ptr<Console> console;
  std::unique_ptr<Keyboard> keyboard;
  std::vector<std::string> args;
  UniqueFd ttyFd;  // closed after the console and keyboard that use it
  // Standard error is the console's own terminal: notices go through the
  // console, so that they land in screen order and the cursor stays known.
  bool stderrIsConsole = false;
};

LinuxPlatform::LinuxPlatform(int argc, char** argv) : parts_(std::make_unique<Parts>()) {
  // Before any file is opened, so that none takes the place of a closed
  // standard stream (console text written into a disk image).
  if (!OpenClosedStandardStreams()) {
    startError_ = OtherError;
    return;
  }
  // Each level of a walk holds its directory open: allow deep trees.
  struct rlimit rl;
  if (::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
    rl.rlim_cur = rl.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &rl);
  }

  for (int i = 1; i < argc; ++i) {
    if (argv[i][0] != '\0') parts_->args.emplace_back(argv[i]);
  }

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
  InstallSignalHandlers();
  const auto noColor = env.find("NO_COLOR");
  const bool plainColors = noColor != env.end() && !noColor->second.empty();
  setup.Environment = std::move(env);

  // A listing for programs leaves the terminal alone (no raw mode, no
  // screen, no keys): a reader such as less may have it. What such a run
  // must say goes to standard error.
  const bool forPrograms = ListsForPrograms(parts_->args);
  if (!forPrograms) parts_->ttyFd.Reset(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
  TerminalConsole* terminal = nullptr;
  if (parts_->ttyFd.Valid()) {
    parts_->terminal = std::make_unique<TerminalConsole>(parts_->ttyFd.Get(), plainColors);
    terminal = parts_->terminal.get();
    auto console = std::make_unique<RowKeepingConsole>(*terminal);
    parts_->keyboard = std::make_unique<TerminalKeyboard>(parts_->ttyFd.Get(), *console, console.get());
    parts_->console = std::move(console);
  } else {
    parts_->console = std::make_unique<PlainConsole>(STDERR_FILENO);
    if (forPrograms) parts_->keyboard = std::make_unique<NoKeyboard>();
    else parts_->keyboard = std::make_unique<StreamKeyboard>(STDIN_FILENO, *parts_->console);
  }

  // Standard output on the very terminal of the console shares its buffer.
  // The console opened /dev/tty, whose device number is its own, so ask
  // whether standard output is this session's controlling terminal.
  bool stdoutIsConsole = false;
  if (terminal != nullptr && ::isatty(STDOUT_FILENO)) {
    stdoutIsConsole = ::tcgetsid(STDOUT_FILENO) == ::getsid(0);
  }
  parts_->stderrIsConsole =
      terminal != nullptr && ::isatty(STDERR_FILENO) && ::tcgetsid(STDERR_FILENO) == ::getsid(0);
  if (stdoutIsConsole) {
    setup.OpenStdout = [terminal] { return MakeConsoleListing(*terminal); };
  } else if (forPrograms && ::isatty(STDOUT_FILENO) &&
             std::find(parts_->args.begin(), parts_->args.end(), Print0Word) != parts_->args.end()) {
    // Raw names are for a program; on a terminal they are shown safely.
    setup.OpenStdout = [] { return MakeTerminalSafeTextOut(MakeFdTextOut(STDOUT_FILENO, false)); };
  } else {
    setup.OpenStdout = [] { return MakeFdTextOut(STDOUT_FILENO, false); };
  }
  setup.StdoutId = RegularFileId(STDOUT_FILENO);
  parts_->files = std::make_unique<FileServices>(std::move(setup));
}

LinuxPlatform::~LinuxPlatform() {
  if (!parts_) return;
  parts_->keyboard.reset();
  parts_->console.reset();
  parts_->terminal.reset();
  parts_->ttyFd.Reset();
}

Platform LinuxPlatform::Bundle() {
  Console& console = *parts_->console;
  return Platform{*parts_->files, console, *parts_->keyboard, parts_->args, WriteStderrLine,
                  MakeNoticeSink(console, parts_->stderrIsConsole, WriteStderrLine)};
}

}  // namespace delvo
