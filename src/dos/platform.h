// The platform bundle a run works with: file services, console, keyboard, words.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "dos/console.h"
#include "dos/file_services.h"

namespace delvo {

struct Platform {
  FileServices& Files;
  Console& Output;
  Keyboard& Keys;
  // The command-line words, each as given; empty arguments are no words.
  std::vector<std::string> Args;
  // Writes the one-line report of a failed file operation to standard error.
  std::function<void(std::string_view)> ReportError;
  // Writes one notice line ("DELVO: " and the text) to standard error, for
  // what a run could not see or do and goes on without; in screen order
  // with the console when standard error is the console's terminal.
  std::function<void(std::string_view)> Notice;
  // Whether the listing on standard output reaches the console's screen;
  // when it does not, a delete question shows the entry's line itself.
  bool ListingOnScreen = true;
};

// Whether a run with these command-line words shows only the help (on the
// console, or as text) or the version: they use no drive, so a mistake in
// the drive table does not keep them from being shown.
inline bool ShowsOnlyHelp(const std::vector<std::string>& words) {
  if (words.empty()) return true;
  const std::string& w = words[0];
  return w == "/?" || w == "-?" || w == "--help" || w == "-h" || w == "--version";
}

// The words that make the listing one for programs instead of people:
// --print0 (NUL-terminated paths) and --json (JSON Lines).
constexpr std::string_view Print0Word = "--print0";
constexpr std::string_view JsonWord = "--json";
inline bool IsProgramListingWord(std::string_view word) { return word == Print0Word || word == JsonWord; }

// Whether a run with these command-line words lists for programs: it shows
// no screen and reads no key, so the platform leaves the terminal alone (a
// reader such as less or fzf has it). The help words still come first.
inline bool ListsForPrograms(const std::vector<std::string>& words) {
  if (ShowsOnlyHelp(words)) return false;
  for (const std::string& word : words) {
    if (IsProgramListingWord(word)) return true;
  }
  return false;
}

}  // namespace delvo
