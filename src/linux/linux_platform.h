// The Linux platform bundle: drives from DELVO_DRIVES, the terminal or plain
// lines, standard output.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "dos/platform.h"

namespace delvo {

class LinuxPlatform {
 public:
  LinuxPlatform(int argc, char** argv);
  ~LinuxPlatform();
  LinuxPlatform(const LinuxPlatform&) = delete;
  LinuxPlatform& operator=(const LinuxPlatform&) = delete;

  // Nonzero when the run must not start: the exit code of a mistake found
  // before anything else (the drive table: 15), whose report is on standard
  // error already. Bundle() is not to be called then.
  int StartError() const;

  Platform Bundle();

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

// How the process ends once the platform is gone (the terminal restored,
// everything closed): a run that a signal ended (Ctrl-C, SIGTERM, SIGHUP,
// SIGQUIT) ends the process by that signal, so that the shell sees it;
// otherwise the answer is `code`, the run's exit code.
int EndProcess(int code);

// Builds the file services over the drive table text (DELVO_DRIVES form)
// for a process whose working directory is `cwd` (empty: it cannot be
// known, and there is no current drive). Entries with a mistake make no
// drive; the first one is told in TableError. Exposed for tests, which map
// letters onto fixture trees.
FileServicesSetup MakeHostSetup(const std::string& drivesText, const std::string& cwd);

// Opens /dev/null on each of the standard streams 0-2 that is closed, so that
// no file the run opens takes its number. False when that cannot be done.
bool OpenClosedStandardStreams();

}  // namespace delvo
