// The start of a process, the same on every host: the standard streams, the
// words, the drive table checked before anything else, the console, the
// listing sink, and the bundle a run works with.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dos/console.h"
#include "dos/file_services.h"
#include "dos/platform.h"
#include "dos/text_out.h"

namespace delvo {

// What a failed write of standard output was writing, in its report.
constexpr const char* StdoutName = "the listing to standard output";

// The console a host opened: its screen and keyboard (or plain lines and
// line answers without one), and whether standard output and standard
// error are that very screen.
struct HostConsole {
  std::unique_ptr<Console> Output;
  std::unique_ptr<Keyboard> Keys;
  bool StdoutIsConsole = false;
  bool StderrIsConsole = false;
};

// What each host does its own way, asked in the one order of the start.
class HostStart {
 public:
  virtual ~HostStart() = default;
  // The first act: standard streams that are closed are opened on the null
  // device (so that no file the run opens takes their place), and whatever
  // else the process needs before it opens anything. False: it cannot run.
  virtual bool PrepareProcess() = 0;
  // The command-line words, each as given, empty ones left out.
  virtual std::vector<std::string> Words() = 0;
  // Empty when it cannot be known.
  virtual std::string WorkingDirectory() = 0;
  virtual std::map<std::string, std::string> Environment() = 0;
  // The file services over the drive table text (DELVO_DRIVES form).
  virtual FileServicesSetup Setup(const std::string& delvoDrives, const std::string& cwd) = 0;
  // Creates or empties a text file in the working directory itself.
  virtual std::unique_ptr<TextOut> CreateTextFile(const std::string& name, FileId& id) = 0;
  // Bytes on standard error, as they are.
  virtual void WriteStderr(std::string_view bytes) = 0;
  // How a line on standard error ends: LF alone on Linux, CR LF on Windows.
  virtual std::string_view StderrLineEnd() const = 0;
  // One line ("DELVO: " and the text) on standard error.
  void WriteStderrLine(std::string_view line);
  // Ctrl-C (and the host's other signals that end a run) request a break.
  virtual void InstallBreakHandlers() = 0;
  // `leaveTerminal` (a listing for programs): the terminal or console is
  // left alone (no raw mode, no screen, no keys, since a reader such as
  // less may have it): plain lines on standard error and no keyboard.
  virtual HostConsole OpenConsole(bool noColor, bool leaveTerminal) = 0;
  // Whether standard output is a terminal or console (whichever).
  virtual bool StdoutIsTerminal() = 0;
  // Standard output when it is not the console's screen; `beforeWait` is
  // called before each write to it that may wait for a reader.
  virtual std::unique_ptr<TextOut> OpenStdout(std::function<void()> beforeWait) = 0;
  // What standard output writes to, when it is a file.
  virtual FileId StdoutId() = 0;
};

// The process as started over a host that outlives it.
class StartedPlatform {
 public:
  explicit StartedPlatform(HostStart& host);
  ~StartedPlatform();
  StartedPlatform(const StartedPlatform&) = delete;
  StartedPlatform& operator=(const StartedPlatform&) = delete;

  // Nonzero when the run must not start: the exit code of a mistake found
  // before anything else (the drive table: 15), whose report is on standard
  // error already. Bundle() is not to be called then.
  int StartError() const { return startError_; }
  Platform Bundle();

 private:
  HostStart& host_;
  std::vector<std::string> args_;
  HostConsole console_;
  std::unique_ptr<FileServices> files_;
  int startError_ = 0;
};

}  // namespace delvo
