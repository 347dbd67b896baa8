// Banner and help texts.
#include "run/screens.h"

#include "dos/shown_text.h"
#include "dos/run_end.h"
#include "utils/utils.h"

namespace delvo {

namespace {

// Neither this nor the option lines carry a line end, because two outputs share them: HelpScreen
// adds CR LF for the console, PlainHelp a bare LF.
constexpr const char* SyntaxLine = "DELVO [Disk:][\\Directory]<filename or wildcard> /Options or -Options";

constexpr const char* const OptionLines[] = {
    "/A   or  -A    :   Search all fixed disk drives for a filespec",
    "/B   or  -B    :   Page break every 24 lines",
    "/C   or  -C    :   Display files and pathnames in upper case",
    "/D   or  -D    :   Prompt to delete files",
    "/DY  or  -DY   :   Delete files without prompting",
    "/F   or  -F    :   Full display - Include directories in search",
    "/I   or  -I    :   Ignore DELVO environment variable",
    "/K   or  -K    :   Scan for different compressed file formats",
    "/L   or  -L    :   Send listing to file named DELVO.LOG",
    "/P   or  -P    :   Search PATH environment variable",
    "/Z   or  -Z    :   Search for files with archive bit set",
};

}  // namespace

void MainScreen(RunState& st) {
  Console& out = st.Output;
  out.Write("\r\n");
  out.TextColor(Yellow);
  out.Write("DELVO  ");
  out.TextColor(White);
  out.Write(std::string("Ver. ") + Version + "\r\n");
  out.TextColor(LightGray);
  // Kept in upper case in st.Env, so a value set as "/c" is shown as "/C"; an empty value reads as
  // not set.
  st.Env = st.Files.GetEnv("DELVO");
  Caps(st.Env);
  if (!st.Env.empty()) out.Write("Env. Variable = " + ShownText(st.Env) + "\r\n");
  else out.Write("Env. Variable Not Set\r\n");
}

void HelpScreen(RunState& st) {
  Console& out = st.Output;
  out.Write("\r\n");
  WriteIn(out, White, "Command Syntax:\r\n");
  out.Write(std::string(SyntaxLine) + "\r\n");
  out.Write("\r\n");
  WriteIn(out, White, "Options:\r\n");
  for (const char* line : OptionLines) {
    out.Write(line);
    out.Write("\r\n");
  }
  out.Write("\r\n");
  // RunSequence hid the cursor before the banner and saved its shape in CursorSize, so this must
  // follow that CursorOff.
  CursorOn(out, st.CursorSize);
  // Unwinds RunSequence before ResolveStart and OpenSink, so asking for help neither searches nor
  // creates DELVO.LOG; with an empty report, RunDelvo prints no error for it.
  throw RunEnd{0, {}};
}

std::string PlainVersion() { return std::string("DELVO  Ver. ") + Version + "\n"; }

std::string PlainHelp(std::string_view hostNotes) {
  std::string text = PlainVersion();
  text += "\nCommand Syntax:\n";
  text += SyntaxLine;
  text += "\n\nOptions:\n";
  for (const char* line : OptionLines) {
    text += line;
    text += '\n';
  }
  text += '\n';
  // Appended unchanged after a blank line: the notes must bring their own line ends, the last one
  // included.
  text += hostNotes;
  return text;
}

}  // namespace delvo
