// The one way a run ends early: thrown with the exit code, caught only by the run entry.
#pragma once

#include <string>

namespace delvo {

struct RunEnd {
  int ExitCode = 0;
  // The one-line report of a failed file operation, written to standard
  // error after the terminal is restored; empty for orderly ends.
  std::string Report;
};

}  // namespace delvo
