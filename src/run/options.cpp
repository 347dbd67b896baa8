// Options: every switch is a toggle, counted in each of its two forms.
#include "run/options.h"

#include "dos/shown_text.h"
#include "utils/utils.h"

namespace delvo {

namespace {

// The switch table, in its "/" forms.
constexpr const char* Switches[] = {"A", "B", "C", "D", "DY", "F", "I", "K", "L", "P", "Z"};

bool IsSwitch(std::string word) {
  Caps(word);
  if (word.size() < 2 || (word[0] != '/' && word[0] != '-')) return false;
  for (const char* sw : Switches) {
    if (word.compare(1, std::string::npos, sw) == 0) return true;
  }
  return false;
}

bool HasWildcard(const std::string& word) { return word.find_first_of("*?") != std::string::npos; }

// The notice for a command-line word after the file specification, and in
// `refusal` why a delete run does not start with it.
std::string IgnoredWordNotice(const std::string& word, const std::string& fileSpec, std::string& refusal) {
  const std::string shown = ShownText(word);
  if (word == "--help" || word == "-h" || word == "--version" || word == "/?" || word == "-?") {
    refusal = shown + " counts only as the first word";
    return "ignored " + shown + ": the help words count only as the first word";
  }
  if (word[0] == '/' || word[0] == '-') {
    refusal = shown + " is no DELVO switch";
    return "ignored " + shown + ": DELVO has no such switch";
  }
  std::string text = "ignored " + shown + ": only the first word is the file specification";
  refusal = shown + " is a second file specification (only the first word is one)";
  // A plain name after a file specification without wildcards is most likely
  // what the shell made of an unquoted wildcard.
  if (!HasWildcard(fileSpec) && !HasWildcard(word)) {
    const size_t dot = word.rfind('.');
    std::string example = "*";
    if (dot != std::string::npos && dot > 0) example.append(word, dot);
    const std::string hint = "quote it ('" + ShownText(example) + "') so the shell does not expand it";
    text += "; " + hint;
    refusal += "; " + hint;
  }
  return text;
}

// Slot of the first environment word: the first that is empty or one blank;
// 0 when all are taken.
int FirstFreeSlot(const ParamArray& Param) {
  for (int slot = 1; slot <= MaxSize; ++slot) {
    const std::string& entry = Param[static_cast<size_t>(slot)];
    if (entry.empty() || entry == " ") return slot;
  }
  return 0;
}

// The notices for the words of the DELVO variable that change nothing, and
// why a delete run does not start with them.
void NoteIgnoredVariableWords(std::string value, int start, std::vector<std::string>& ignored,
                              std::vector<std::string>& refusals) {
  int slot = start;
  while (!value.empty()) {
    const size_t blank = value.find(' ');
    const std::string word = value.substr(0, blank);
    value.erase(0, blank == std::string::npos ? value.size() : blank + 1);
    const bool placed = slot != 0 && slot <= MaxSize;
    if (slot != 0) ++slot;
    if (word.empty()) continue;
    std::string shown = ShownText(word);
    Caps(shown);
    if (!placed) {
      ignored.push_back("ignored " + shown + " in DELVO: only 18 words are read, command line first");
      refusals.push_back(shown + " in DELVO is past the 18 words that are read");
    } else if (!IsSwitch(word)) {
      ignored.push_back("ignored " + shown + " in DELVO: the variable holds switches only");
      refusals.push_back(shown + " in DELVO is no DELVO switch");
    } else if (shown == "/I" || shown == "-I")
      ignored.push_back("ignored " + shown + " in DELVO: /I counts on the command line only");
  }
}

}  // namespace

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
  const int Start = FirstFreeSlot(Param);
  if (Start == 0) return;
  for (int slot = Start; slot <= MaxSize && !Temp1.empty(); ++slot) {
    const size_t blank = Temp1.find(' ');
    Param[static_cast<size_t>(slot)] = Temp1.substr(0, blank);
    Temp1.erase(0, blank == std::string::npos ? Temp1.size() : blank + 1);
  }
}

Options ParseOptions(const std::vector<std::string>& words, const std::string& delvoValue) {
  Options o;
  ParamArray Param;
  for (int slot = 1; slot <= MaxSize; ++slot) {
    std::string word = static_cast<size_t>(slot) <= words.size() ? words[static_cast<size_t>(slot - 1)] : "";
    Caps(word);
    Param[static_cast<size_t>(slot)] = word;
  }
  o.Param1 = words.empty() ? "" : words[0];
  // Why a delete run would not start, word by word (see DeleteRefusal).
  std::vector<std::string> refusals;
  for (size_t i = 1; i < words.size(); ++i) {
    if (IsProgramListingWord(words[i])) {
      (words[i] == Print0Word ? o.Print0 : o.Json) = true;
    } else if (i >= static_cast<size_t>(MaxSize)) {
      o.Ignored.push_back("ignored " + ShownText(words[i]) + ": only the first 18 words are read");
      refusals.push_back(ShownText(words[i]) + " is past the 18th word, which is never read");
    } else if (!IsSwitch(words[i])) {
      refusals.emplace_back();
      o.Ignored.push_back(IgnoredWordNotice(words[i], words[0], refusals.back()));
    }
  }

  const auto on = [&Param](const char* sw) {
    return CheckParams(Param, std::string("-") + sw) || CheckParams(Param, std::string("/") + sw);
  };
  // /I is counted before the variable is merged: inside it, /I has no effect.
  o.IgnoreEnv = on("I");
  if (!o.IgnoreEnv) {
    NoteIgnoredVariableWords(delvoValue, FirstFreeSlot(Param), o.Ignored, refusals);
    GetEnvironment(Param, delvoValue);
  }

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
  // A misspelt safety switch must never be a deletion.
  if ((o.DeletePrompt || o.DeleteNoPrompt) && !refusals.empty()) o.DeleteRefusal = "will not delete: " + refusals.front();
  if (o.Upper) Caps(o.Param1);
  else Nocaps(o.Param1);
  return o;
}

void Init(RunState& st) {
  st.Opt = ParseOptions(st.Args, st.Files.GetEnv("DELVO"));
  st.Break = st.Opt.Break;
  st.MaxBreak = st.Opt.MaxBreak;
}

}  // namespace delvo
