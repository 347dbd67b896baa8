// Detection of executables packed by PKLITE, LZEXE or SQZ.
#pragma once

#include <string>

#include "listing/state.h"

namespace delvo {

// True when the file of entry S carries "PKLITE", "LZ91" or "HLSQZ" (any
// case) starting in its first 48 bytes; CompType becomes 1, 2 or 3, else 0.
// Directories, volume labels, "." and "..", and anything but a plain file
// are never opened. Polls the keyboard once per examined file. A file that
// the run may not open counts as not compressed, with a notice; any other
// read failure ends the run with its error number.
bool CheckForCompress(RunState& st, const SearchRec& S, const std::string& PathName, int16_t& CompType);

// The decision on a file head already read (54 bytes, padded with 26).
int16_t CompressionKind(const char* head);

}  // namespace delvo
