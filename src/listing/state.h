// The program-wide variables of one run, made fresh for each run.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dos/dos_types.h"
#include "dos/platform.h"
#include "dos/text_out.h"

namespace delvo {

constexpr char Cr = 13;
constexpr char Esc = 27;
constexpr const char* Version = "1.87";

// The switches of a run, as the command line and the DELVO variable set them.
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
  // The listing for programs (--print0, --json): no screen, paths as stored.
  bool Print0 = false;
  bool Json = false;
  bool ForPrograms() const { return Print0 || Json; }
  // Where the page counters of the run start.
  int16_t Break = 0;
  int16_t MaxBreak = 0;
  // The first word, the file specification, in the chosen case.
  std::string Param1;
  // The words that have no effect, each with the notice that names it
  // (without "DELVO: "), in command-line order, then the variable's.
  std::vector<std::string> Ignored;
  // Set when the run would delete and holds such a word: the one-line
  // report (without "DELVO: ") naming the first of them, and why. Such a
  // run does not start.
  std::string DeleteRefusal;
};

// Erases whose entries a drive holds back, so that a directory sector is
// written once for all of them, and where each one's "File Deleted" stands
// in the console's held lines: none of those may show before the erases
// are on the disk (see delete/held_erases.h).
struct HeldConfirmations {
  bool Holding = false;  // the console holds its lines, and erases may wait
  std::shared_ptr<HeldErases> Holder;
  struct File {
    std::string Path;   // the DOS path (shown as a report shows it only if it fails)
    uint64_t Mark = 0;  // the console's held mark before its confirmation
  };
  std::vector<File> Files;
};

struct RunState {
  explicit RunState(const Platform& platform)
      : Files(platform.Files),
        Output(platform.Output),
        Keys(platform.Keys),
        Args(platform.Args),
        Notice(platform.Notice ? platform.Notice : [](std::string_view) {}),
        ListingOnScreen(platform.ListingOnScreen) {}

  // The platform: file services, the console, the keyboard, the words.
  FileServices& Files;
  Console& Output;
  Keyboard& Keys;
  const std::vector<std::string>& Args;
  // One line on standard error for what the run could not see or do.
  std::function<void(std::string_view)> Notice;
  // Whether the listing on standard output reaches the console's screen.
  bool ListingOnScreen;

  // The switches; Opt.Param1 is the file specification as the run resolved it.
  Options Opt;

  int16_t Break = 0;
  int16_t MaxBreak = 0;
  char Ch = 0;
  // Counters and sums are 64-bit: they never wrap.
  int64_t Bytes = 0;
  std::string Mask;
  int64_t N = 0;
  int16_t Y = 0;
  int64_t DriveNum = 0;
  std::unique_ptr<TextOut> Out;
  int64_t Total = 0;
  int64_t DelBytes = 0;
  std::string Dir;
  std::string Name;
  std::string Ext;
  std::string Env;
  std::string PathEnv;
  std::string TempEnv;

  // The cursor shape before the run hid it.
  uint16_t CursorSize = 0;

  HeldConfirmations Held;
};

}  // namespace delvo
