// Drives on host directories (Windows).
#pragma once

#include <memory>
#include <string>

#include "dos/drive.h"

namespace delvo {

// The step of an erase that marks the opened, checked entry (a HANDLE) for
// deletion; true when the system took it. Tests give one that refuses, to
// see what a refusal after the checks leaves.
using DeleteMark = bool (*)(void* handle);

// A drive whose root is a host directory, given as a full path ("C:\",
// "Z:\tmp\tree", "\\server\share\dir"); `mark` null: the system's own.
// On a tree walk (Drive::ExpectTreeWalk) it reads ahead on DELVO_THREADS
// threads (default: one per core, at most 16; 1: the walk's own only).
std::unique_ptr<Drive> MakeHostDrive(const std::string& hostRoot, DeleteMark mark = nullptr);

// For tests: waits until the readahead of a host drive has read what it may
// read before the walk goes on, so that a test acts after it, not by timing.
void SettleReadAhead(Drive& drive);

// The path as the wide-character calls take it: "\\?\" in front, so that
// no length limit applies, and a "\" at the end.
std::wstring LongDirectoryPath(const std::string& fullPath);

}  // namespace delvo
