// The listing for programs: one entry as a NUL-terminated path (--print0)
// or as one line of JSON (--json).
#pragma once

#include <string>
#include <string_view>

#include "listing/entry.h"

namespace delvo {

// Appends `text` as a JSON string, quotes included. Valid UTF-8 is kept as
// it is, but for the controls (C0, DEL, C1) and the line and paragraph
// separators, which are escaped so that no line of JSON can be broken or
// drive a terminal; each byte that is not valid UTF-8 becomes \udc80 to
// \udcff (the surrogateescape convention: a reader gets the name's bytes
// back with os.fsencode and the like).
void AppendJsonString(std::string& line, std::string_view text);

// What one entry of a listing for programs tells.
struct ProgramEntry {
  std::string_view Path;  // the DOS path, names as stored
  std::string_view Host;  // the host path; empty on an image drive
  const SearchRec* S = nullptr;
  const EntryFacts* Facts = nullptr;
  bool Packers = false;   // /K: the "packed" field is written
};

// Builds the JSON line of the entry into `line` (its old text dropped):
// path, host (null on an image drive), name, dir, size (null for a
// directory), attr (the letters of its bits, "rhsa" in that order), time
// (local, ISO 8601, in the 2-second steps the entry keeps) and, under /K,
// packed (PKLITE, LZEXE or SQZ); LF.
void FormatJsonEntry(const ProgramEntry& e, std::string& line);

// Builds the --print0 record of `path` into `line`: the path and a NUL.
// False, with `line` empty, for a path that holds a NUL itself: it cannot be
// written so that a reader tells where it ends.
bool FormatPrint0Entry(std::string_view path, std::string& line);

}  // namespace delvo
