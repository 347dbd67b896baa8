// Options: every switch is a toggle, counted in each of its two forms.
#include "run/options.h"

#include "utils/utils.h"

namespace delvo {

bool CheckParams(const ParamArray& Param, const std::string& Temp) {
  int count = 0;
  for (int slot = 1; slot <= MaxSize; ++slot) {
    if (Param[static_cast<size_t>(slot)] == Temp) ++count;
  }
  return count % 2 == 1;
}

void GetEnvironment(ParamArray& Param, std::string Temp1) {
  Caps(Temp1);
  if (Temp1.empty()) return;
  int Start = 0;
  for (int slot = 1; slot <= MaxSize; ++slot) {
    const std::string& entry = Param[static_cast<size_t>(slot)];
    if (entry.empty() || entry == " ") {
      Start = slot;
      break;
    }
  }
  if (Start == 0) return;
  for (int slot = Start; slot <= MaxSize && !Temp1.empty(); ++slot) {
    const size_t blank = Temp1.find(' ');
    Param[static_cast<size_t>(slot)] = Temp1.substr(0, blank);
    Temp1.erase(0, blank == std::string::npos ? Temp1.size() : blank + 1);
  }
}

Options ParseOptions(const std::vector<std::string>& words, const std::string& delvoValue) {
  Options o;
  for (int slot = 1; slot <= MaxSize; ++slot) {
    std::string word = static_cast<size_t>(slot) <= words.size() ? words[static_cast<size_t>(slot - 1)] : "";
    Caps(word);
    o.Param[static_cast<size_t>(slot)] = word;
  }
  o.Param1 = words.empty() ? "" : words[0];

  const auto on = [&o](const char* sw) {
    return CheckParams(o.Param, std::string("-") + sw) || CheckParams(o.Param, std::string("/") + sw);
  };
  // /I is counted before the variable is merged: inside it, /I has no effect.
  o.IgnoreEnv = on("I");
  if (!o.IgnoreEnv) GetEnvironment(o.Param, delvoValue);

  if (on("D")) o.DeletePrompt = true;
  else if (on("DY")) o.DeleteNoPrompt = true;
  if (on("L")) o.WriteToLog = true;
  if (on("A")) o.CheckAll = true;
  if (on("P") && !o.CheckAll) o.CheckPath = true;
  if (on("F")) o.CheckDir = true;
  if (on("C")) o.Upper = true;
  if (on("Z")) o.CheckArch = true;
  if (on("K")) o.TestCompress = true;
  if (on("B") && !o.WriteToLog) {
    o.MaxBreak = 50;
    o.PageBreak = !(o.DeleteNoPrompt || o.DeletePrompt);
    o.Break = 1;
  }
  if (o.Upper) Caps(o.Param1);
  else Nocaps(o.Param1);
  return o;
}

void Init(RunState& st) {
  Options o = ParseOptions(st.Args, st.Files.GetEnv("DELVO"));
  st.Upper = o.Upper;
  st.CheckAll = o.CheckAll;
  st.CheckDir = o.CheckDir;
  st.CheckPath = o.CheckPath;
  st.CheckArch = o.CheckArch;
  st.IgnoreEnv = o.IgnoreEnv;
  st.PageBreak = o.PageBreak;
  st.WriteToLog = o.WriteToLog;
  st.TestCompress = o.TestCompress;
  st.DeletePrompt = o.DeletePrompt;
  st.DeleteNoPrompt = o.DeleteNoPrompt;
  st.Break = o.Break;
  st.MaxBreak = o.MaxBreak;
  st.Param1 = std::move(o.Param1);
  st.Param = std::move(o.Param);
}

}  // namespace delvo
