// What tells one file from every other, and the one lookup of an entry that
// the host drive makes (Linux).
#pragma once

#include <sys/types.h>

#include <cstdint>

namespace delvo {

// A file as a lookup found it: its device and inode, and what tells it from
// a file given the same inode once it is gone (file systems reuse inodes at
// once): its change time, in nanoseconds, and its birth time where the file
// system keeps one; its kind, mode and size too, for a file system whose
// times go in whole seconds and that keeps no birth time.
struct Identity {
  dev_t Device = 0;
  ino_t Inode = 0;
  int64_t ChangedSec = 0;
  uint32_t ChangedNsec = 0;
  int64_t BornSec = 0;
  uint32_t BornNsec = 0;
  bool Born = false;  // the birth time was asked for and told
  mode_t Mode = 0;
  int64_t Size = 0;
};

// Whether two lookups found the very same file, and the file unchanged
// since the first: every part of the identity the same. A file changed in
// place (written, its mode or links changed) is no longer the one looked up.
bool SameFile(const Identity& a, const Identity& b);

// What a lookup tells of a file.
struct HostInfo {
  mode_t Mode = 0;
  int64_t Size = 0;
  int64_t MTime = 0;
  Identity Id;
};

// Every lookup of an entry goes through here: entry `name` of the open
// directory `dirFd`, or `dirFd` itself when `name` is null. A symbolic link
// is looked up itself, never followed. The birth time is asked for only
// when `born` (a run that changes the drive: it costs a statx).
// False when the lookup failed, errno telling why.
bool HostStat(int dirFd, const char* name, HostInfo& info, bool born);

}  // namespace delvo
