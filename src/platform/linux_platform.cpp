// Assembles the Linux platform at process start; everything the whole run
// shares is read here once.
#include "platform/linux_platform.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/fat_image_linux.h"
#include "platform/fd_text_out_linux.h"
#include "platform/host_drive_linux.h"
#include "platform/plain_console_linux.h"
#include "platform/signals_linux.h"
#include "platform/terminal_linux.h"

extern char** environ;

namespace delvo {

namespace {

std::string RealPath(const std::string& path) {
  char buf[PATH_MAX];
  if (::realpath(path.c_str(), buf) == nullptr) return {};
  return buf;
}

std::string WorkingDirectory() {
  char buf[PATH_MAX];
  if (::getcwd(buf, sizeof buf) == nullptr) return "/";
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

FileServicesSetup MakeHostSetup(const std::string& drivesText, const std::string& cwd) {
  FileServicesSetup setup;
  std::string text = drivesText.empty() ? "C:=/" : drivesText;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(';', start);
    if (end == std::string::npos) end = text.size();
    const std::string entry = text.substr(start, end - start);
    start = end + 1;
    // X:=TARGET; anything else makes no drive.
    if (entry.size() < 4 || entry[1] != ':' || entry[2] != '=') continue;
    char letter = entry[0];
    if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 32);
    if (letter < 'A' || letter > 'Z') continue;
    bool taken = false;
    for (const DriveSlot& slot : setup.Drives) taken = taken || slot.Letter == letter;
    if (taken) continue;
    std::string target = entry.substr(3);
    if (target[0] != '/') target = cwd + "/" + target;
    std::unique_ptr<Drive> drive = MakeDriveForTarget(target);
    if (drive != nullptr) setup.Drives.push_back({letter, std::move(drive)});
  }

  setup.HostRealPath = RealPath;
  // DELVO.LOG and other text files are made in the working directory.
  setup.CreateFile = [cwd](const std::string& name, FileId& id) { return CreateTextFile(cwd + "/" + name, id); };

  // The current drive: the first whose directory holds the working directory.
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

struct LinuxPlatform::Parts {
  std::unique_ptr<FileServices> files;
  std::unique_ptr<Console> console;
  std::unique_ptr<Keyboard> keyboard;
  std::vector<std::string> args;
  int ttyFd = -1;
  // Standard error is the console's own terminal: notices go through the
  // console, so that they land in screen order and the cursor stays known.
  bool stderrIsConsole = false;
};

LinuxPlatform::LinuxPlatform(int argc, char** argv) : parts_(std::make_unique<Parts>()) {
  InstallSignalHandlers();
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
  const auto noColor = env.find("NO_COLOR");
  const bool plainColors = noColor != env.end() && !noColor->second.empty();
  setup.Environment = std::move(env);

  parts_->ttyFd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  TerminalConsole* terminal = nullptr;
  if (parts_->ttyFd >= 0) {
    auto console = std::make_unique<TerminalConsole>(parts_->ttyFd, plainColors);
    terminal = console.get();
    parts_->keyboard = std::make_unique<TerminalKeyboard>(parts_->ttyFd, *console);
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
  parts_->keyboard.reset();
  parts_->console.reset();
  if (parts_->ttyFd >= 0) ::close(parts_->ttyFd);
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
