// Drives on host directories (Linux).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "dos/drive.h"

namespace delvo {

// A drive whose root is a host directory, given as an absolute real path.
// On a tree walk (Drive::ExpectTreeWalk) it reads ahead on DELVO_THREADS
// threads (default: one per core, at most 16; 1: the walk's own only).
std::unique_ptr<Drive> MakeHostDrive(const std::string& hostRoot);

// For tests: waits until the readahead of a host drive has read what it may
// read before the walk goes on, so that a test acts after it, not by timing.
void SettleReadAhead(Drive& drive);

// For tests: called on a readahead worker with the name of each directory
// before the worker opens it, and with the first name of each chunk of a
// large directory before it looks the chunk up, so that a test can hold a
// worker back. Set while no drive reads ahead; empty: none.
void SetReadAheadWorkerHook(std::function<void(const char* name)> hook);

}  // namespace delvo
