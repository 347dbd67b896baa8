// The switches of the command line and of the DELVO variable.
#pragma once

#include <string>
#include <vector>

#include "listing/state.h"

namespace delvo {

struct Options {
  bool Upper = false;
  bool CheckAll = false;
  bool CheckDir = false;
  bool CheckPath = false;
  bool CheckArch = false;
  bool IgnoreEnv = false;
  bool PageBreak = false;
  bool WriteToLog = false;
  bool TestCompress = false;
  bool DeletePrompt = false;
  bool DeleteNoPrompt = false;
  int16_t Break = 0;
  int16_t MaxBreak = 0;
  // The first word, the file specification, in the chosen case.
  std::string Param1;
  ParamArray Param;
  // The words that have no effect, each with the notice that names it
  // (without "DELVO: "), in command-line order, then the variable's.
  std::vector<std::string> Ignored;
};

// From the command-line words and the value of DELVO to the flags. A switch
// is on when its "/" or its "-" form occurs an odd number of times among the
// 18 slots: the command-line words first, then the variable's words. Words
// that change nothing (not a switch, or past the 18 slots) are still
// ignored, but listed in Ignored for the run to say so.
Options ParseOptions(const std::vector<std::string>& words, const std::string& delvoValue);

// True when Temp occurs an odd number of times among the slots of Param.
bool CheckParams(const ParamArray& Param, const std::string& Temp);

// Appends the blank-separated words of `value` (upper-cased) to Param, from
// the first free slot on; words that find no slot are dropped.
void GetEnvironment(ParamArray& Param, std::string value);

// Sets the run's option flags from its words and the DELVO variable, and
// hands back the notices for the words that change nothing.
void Init(RunState& st, std::vector<std::string>& Ignored);

}  // namespace delvo
