// Assembles the Linux platform at process start; everything the whole run
// shares is read here once.
#include "linux/linux_platform.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "dos/dos_error.h"
#include "linux/fat_image_linux.h"
#include "linux/fd_text_out_linux.h"
#include "linux/host_drive_linux.h"
#include "dos/mask.h"
#include "linux/plain_console_linux.h"
#include "linux/signals_linux.h"
#include "linux/terminal_linux.h"

extern char** environ;

namespace delvo {

namespace {

std::string RealPath(const std::string& path) {
  char buf[PATH_MAX];
  if (::realpath(path.c_str(), buf) == nullptr) return {};
  return buf;
}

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

}  // namespace

std::unique_ptr<Drive> MakeDriveForTarget(const std::string& target) {
  // A regular file, optionally "@N", is a FAT disk image.
  if (std::unique_ptr<Drive> image = MakeFatImageDrive(target)) return image;
  const std::string real = RealPath(target);
  if (real.empty()) return nullptr;
  struct stat st;
  if (::stat(real.c_str(), &st) != 0) return nullptr;
  if (S_ISDIR(st.st_mode)) return MakeHostDrive(real);
  return nullptr;
}

namespace {

std::string EntryError(const std::string& entry, const std::string& why) {
  return "DELVO_DRIVES entry \"" + ShownText(entry) + "\": " + why + " (error 15)";
}

// Why an existing-looking target made no drive.
std::string WhyNoDrive(const std::string& target, const std::string& written) {
  struct stat st;
  if (::stat(target.c_str(), &st) == 0) {
    if (S_ISREG(st.st_mode)) {
      if (::access(target.c_str(), R_OK) != 0) return "the image cannot be read: access denied";
      return "a file that holds no FAT volume";
    }
    if (S_ISDIR(st.st_mode)) return "the directory cannot be used";
    return "neither a directory nor a FAT image";
  }
  const int err = errno;
  const size_t n = target.size();
  if (n > 2 && target[n - 2] == '@' && target[n - 1] >= '1' && target[n - 1] <= '4') {
    const std::string image = target.substr(0, n - 2);
    if (::stat(image.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      return std::string("partition ") + target[n - 1] + " of that image holds no FAT volume";
    }
  }
  std::string why = err == EACCES ? "access denied" : "no such directory or image file";
  if (!written.empty() && written[0] == '~') why += " (a ~ is not expanded: give the whole path)";
  else if (written.find(',') != std::string::npos) why += " (entries are separated by ;)";
  return why;
}

}  // namespace

FileServicesSetup MakeHostSetup(const std::string& drivesText, const std::string& cwd) {
  FileServicesSetup setup;
  const std::string text = drivesText.empty() ? "C:=/" : drivesText;
  auto fail = [&setup](const std::string& report) {
    if (setup.TableError.empty()) setup.TableError = report;
  };
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(';', start);
    if (end == std::string::npos) end = text.size();
    const std::string entry = text.substr(start, end - start);
    start = end + 1;
    if (entry.empty()) continue;  // ";;" separates nothing
    char letter = entry[0];
    if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 32);
    if (entry.size() < 3 || entry[1] != ':' || entry[2] != '=' || letter < 'A' || letter > 'Z') {
      fail(EntryError(entry, "not of the form X:=TARGET"));
      continue;
    }
    bool taken = false;
    for (const DriveSlot& slot : setup.Drives) taken = taken || slot.Letter == letter;
    if (taken) {
      fail(EntryError(entry, std::string("drive ") + letter + ": is given twice"));
      continue;
    }
    const std::string written = entry.substr(3);
    if (written.empty()) {
      fail(EntryError(entry, "no target after :="));
      continue;
    }
    std::string target = written;
    if (target[0] != '/') {
      if (cwd.empty()) {
        fail(EntryError(entry, "a relative target needs the working directory, which is unknown"));
        continue;
      }
      target = cwd + "/" + target;
    }
    std::unique_ptr<Drive> drive = MakeDriveForTarget(target);
    if (drive == nullptr) {
      fail(EntryError(entry, WhyNoDrive(target, written)));
      continue;
    }
    setup.Drives.push_back({letter, std::move(drive)});
  }
  if (setup.Drives.empty()) fail("DELVO_DRIVES holds no drive (error 15)");

  // Relative paths are taken from the working directory; none when it is unknown.
  setup.HostRealPath = [cwd](const std::string& path) -> std::string {
    if (path.empty()) return {};
    if (path[0] == '/') return RealPath(path);
    if (cwd.empty()) return {};
    return RealPath(cwd + "/" + path);
  };
  // DELVO.LOG and other text files are made in the working directory.
  setup.CreateFile = [cwd](const std::string& name, FileId& id) {
    const int dir = cwd.empty() ? -1 : ::open(cwd.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) FailIo(PathNotFound, "cannot create " + ShownText(name), "the working directory is unknown");
    struct Closer {
      int fd;
      ~Closer() { ::close(fd); }
    } closer{dir};
    return CreateTextFile(dir, name, id);
  };

  // The current drive: the first whose directory holds the working
  // directory; none when the working directory cannot be known.
  if (cwd.empty()) {
    setup.CurrentDrive = 0;
    return setup;
  }
  const std::string here = RealPath(cwd);
  setup.CurrentDrive = setup.Drives.empty() ? 'C' : setup.Drives.front().Letter;
  for (const DriveSlot& slot : setup.Drives) {
    const std::string root = slot.Target->HostRoot();
    if (root.empty() || here.empty()) continue;
    if (!IsUnderHostRoot(here, root)) continue;
    setup.CurrentDrive = slot.Letter;
    setup.CurrentDir = SplitComponents(root == "/" ? here : here.substr(root.size()), '/');
    break;
  }
  return setup;
}

bool OpenClosedStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number: this very one.
    const int got = ::open("/dev/null", O_RDWR);
    if (got < 0) return false;
    if (got != fd) {
      if (::dup2(got, fd) < 0) return false;
      ::close(got);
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
class RowKeepingConsole : public Console, public QuestionRow {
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
  int ttyFd = -1;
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
  if (!setup.TableError.empty()) {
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

  parts_->ttyFd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  TerminalConsole* terminal = nullptr;
  if (parts_->ttyFd >= 0) {
    parts_->terminal = std::make_unique<TerminalConsole>(parts_->ttyFd, plainColors);
    terminal = parts_->terminal.get();
    auto console = std::make_unique<RowKeepingConsole>(*terminal);
    parts_->keyboard = std::make_unique<TerminalKeyboard>(parts_->ttyFd, *console, console.get());
    parts_->console = std::move(console);
  } else {
    parts_->console = std::make_unique<PlainConsole>(STDERR_FILENO);
    parts_->keyboard = std::make_unique<StreamKeyboard>(STDIN_FILENO, *parts_->console);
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
    setup.OpenStdout = [terminal] { return MakeTerminalListing(*terminal); };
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
  if (parts_->ttyFd >= 0) ::close(parts_->ttyFd);
}

Platform LinuxPlatform::Bundle() {
  Parts* parts = parts_.get();
  auto notice = [parts](std::string_view line) {
    Console& console = *parts->console;
    if (parts->stderrIsConsole) {
      // Over the progress row, which the next display writes anew below.
      console.ClrEol();
      console.Write("DELVO: ");
      console.Write(line);
      console.Write("\r\n");
      return;
    }
    console.Flush();
    WriteStderrLine(line);
  };
  return Platform{*parts_->files, *parts_->console, *parts_->keyboard, parts_->args, WriteStderrLine, notice};
}

}  // namespace delvo
