// The drive table: the DELVO_DRIVES text read and checked, each target made
// into a drive of its kind, and the current drive placed.
#pragma once

#include <memory>
#include <string>
#include <vector>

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

// A drive on a disk image, or why there is none.
struct ImageDrive {
  std::unique_ptr<Drive> Target;
  // No drive: why, when the image tells more than that it holds no FAT
  // volume ("partition 3 holds no FAT volume; the disk's FAT partitions are
  // 1 and 5"); empty otherwise.
  std::string Why;
  // A drive: what was wrong with the disk all the same (a damaged GPT read
  // from its backup), said once per image file.
  std::vector<std::string> Notices;
};

// The image drives of one drive table: a file that several entries name is
// opened once (so one lock covers all its volumes), and a volume named twice
// is one volume, whose erases every drive on it sees.
class ImageDrives {
 public:
  virtual ~ImageDrives() = default;
  // A drive on the image file `file` (absolute): partition 0 is a raw FAT
  // volume or the disk's first FAT partition, N partition N as Linux numbers
  // them. Null Target when no FAT volume is there or the file cannot be read.
  virtual ImageDrive Make(const std::string& file, int partition) = 0;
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
  // The image drives of one table read (see ImageDrives).
  virtual std::unique_ptr<ImageDrives> NewImageDrives() const = 0;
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
