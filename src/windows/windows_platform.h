// The Windows platform bundle: the real drives with DELVO_DRIVES on top,
// plain lines (or the console), standard output.
#pragma once

#include <memory>
#include <string>

#include "dos/platform_start.h"

namespace delvo {

// The Windows answers to the start sequence (dos/platform_start.h): the
// real drives with DELVO_DRIVES on top, the console or plain lines,
// standard output. The command line and the environment are the process's own.
std::unique_ptr<HostStart> MakeWindowsStart();

// How the process ends once the platform is gone: with the run's exit code
// (255 after Ctrl-C, as the old system ended).
inline int EndProcess(int code) { return code; }

// The file services over the real drives with `delvoDrives` (DELVO_DRIVES
// form) on top, for a process whose working directory is `cwd` (empty: it
// cannot be known). Exposed for tests, which map letters onto fixture trees.
FileServicesSetup MakeHostSetup(const std::string& delvoDrives, const std::string& cwd);

// The command-line words of the process, in UTF-8, without the program's
// name; empty words left out.
std::vector<std::string> CommandLineWords();

}  // namespace delvo
