// The switches of the command line and of the DELVO variable.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "listing/state.h"

namespace delvo {

constexpr int MaxSize = 18;

// Entries 1 to 18; index 0 is unused so that slots keep their numbers.
using ParamArray = std::array<std::string, MaxSize + 1>;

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

// Sets the run's options from its words and the DELVO variable, and the
// page counters from them; st.Opt.Ignored holds the notices for the words
// that change nothing.
void Init(RunState& st);

}  // namespace delvo
