// The Linux platform: its start, its end, and the file services over the
// drive table.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "dos/platform_start.h"

namespace delvo {

// The Linux answers to the start sequence (dos/platform_start.h): drives
// from DELVO_DRIVES, the controlling terminal or plain lines on standard
// error, standard output.
std::unique_ptr<HostStart> MakeLinuxStart(int argc, char** argv);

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
