// The start sequence both hosts follow.
#include "dos/platform_start.h"

#include <algorithm>

#include "dos/console_listing.h"
#include "dos/dos_error.h"
#include "dos/terminal_safe_text_out.h"

namespace delvo {

void HostStart::WriteStderrLine(std::string_view line) {
  std::string text = "DELVO: ";
  text.append(line);
  text.append(StderrLineEnd());
  WriteStderr(text);
}

StartedPlatform::StartedPlatform(HostStart& host) : host_(host) {
  // Before any file is opened, so that none takes the place of a closed
  // standard stream (console text written into a disk image).
  if (!host.PrepareProcess()) {
    startError_ = OtherError;
    return;
  }
  args_ = host.Words();
  const std::string cwd = host.WorkingDirectory();
  std::map<std::string, std::string> env = host.Environment();
  const auto drives = env.find("DELVO_DRIVES");
  FileServicesSetup setup = host.Setup(drives == env.end() ? "" : drives->second, cwd);
  // The drive table is checked before anything else: no console, no screen.
  if (!setup.TableError.empty() && !ShowsOnlyHelp(args_)) {
    host.WriteStderrLine(setup.TableError);
    startError_ = InvalidDrive;
    return;
  }
  // In the working directory itself, whatever its path (or whether it has one).
  setup.CreateFile = [&host](const std::string& name, FileId& id) { return host.CreateTextFile(name, id); };
  host.InstallBreakHandlers();
  const auto noColor = env.find("NO_COLOR");
  const bool plainColors = noColor != env.end() && !noColor->second.empty();
  setup.Environment = std::move(env);

  const bool forPrograms = ListsForPrograms(args_);
  console_ = host.OpenConsole(plainColors, forPrograms);
  Console& console = *console_.Output;
  if (console_.StdoutIsConsole) {
    // The listing shares the console's buffer: the screen shows both in
    // program order.
    setup.OpenStdout = [&console] { return MakeConsoleListing(console); };
  } else if (forPrograms && host.StdoutIsTerminal() && std::find(args_.begin(), args_.end(), Print0Word) != args_.end()) {
    // Raw names are for a program; on a terminal they are shown safely.
    setup.OpenStdout = [&host] { return MakeTerminalSafeTextOut(host.OpenStdout({})); };
  } else {
    // What the console holds back (the banner, notices, the progress row)
    // goes out before a listing write that may wait: a slow reader of a
    // pipe never keeps them off the screen.
    setup.OpenStdout = [&host, &console] { return host.OpenStdout([&console] { console.Flush(); }); };
  }
  setup.StdoutId = host.StdoutId();
  files_ = std::make_unique<FileServices>(std::move(setup));
}

StartedPlatform::~StartedPlatform() {
  // The keyboard first: it may write to the console as it goes.
  console_.Keys.reset();
  console_.Output.reset();
}

Platform StartedPlatform::Bundle() {
  Console& console = *console_.Output;
  HostStart& host = host_;
  auto toStderr = [&host](std::string_view line) { host.WriteStderrLine(line); };
  Platform p{*files_, console, *console_.Keys, args_, toStderr, MakeNoticeSink(console, console_.StderrIsConsole, toStderr)};
  p.ListingOnScreen = console_.StdoutIsConsole;
  return p;
}

}  // namespace delvo
