// The drive table: the DELVO_DRIVES text read and checked, each target made
// into a drive of its kind, and the current drive placed.
#pragma once

#include <memory>
#include <string>

#include "dos/drive.h"
#include "dos/file_services.h"
#include "dos/host_paths.h"

namespace delvo {

// What a drive-table target is on the host.
enum class TargetKind { Missing, Dir, RegularFile, Other };  // Dir: a directory

struct TargetFacts {
  TargetKind Kind = TargetKind::Missing;
  // Missing: the host refused to look (access denied). RegularFile: it
  // cannot be read.
  bool Denied = false;
};

// What the drive table needs of the host: its paths, what a target is, and
// the drives it makes.
class DriveHost : public HostPaths {
 public:
  // What `path` (absolute; links followed) is.
  virtual TargetFacts Look(const std::string& path) const = 0;
  // A drive on the host directory `realRoot` (a real path); null when it
  // cannot be used.
  virtual std::unique_ptr<Drive> MakeDirectoryDrive(const std::string& realRoot) const = 0;
  // A drive on the image file `file`: the whole of it (`partition` 0) or MBR
  // partition 1 to 4; null when no FAT volume is there.
  virtual std::unique_ptr<Drive> MakeImageDrive(const std::string& file, int partition) const = 0;
  // The table of a run whose DELVO_DRIVES is unset or empty.
  virtual std::string DefaultTable() const { return "C:=/"; }
};

// The drives of a table text (entries "X:=TARGET" separated by ";"; empty:
// the host's default table), for a process whose working directory is the host path `cwd`
// (empty: it cannot be known). Entries with a mistake make no drive; the
// first mistake is told in TableError ("DELVO_DRIVES entry ...: why (error
// 15)"). The current drive is the first whose directory holds the working
// directory, its current directory the working directory; when none holds
// it, the first drive at its root; none (0) when the working directory is
// unknown. Text files and standard output are left to the caller.
FileServicesSetup ReadDriveTable(const DriveHost& host, const std::string& text, const std::string& cwd);

}  // namespace delvo
