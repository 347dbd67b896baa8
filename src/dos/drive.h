// The drive behind a drive letter, and its open directories.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dos/dos_types.h"

namespace delvo {

// Identity of a stored file, for telling the run's own files apart. Its
// value is the platform's (on Linux the device and the inode); DELVO only
// compares identities. All zero: unknown.
struct FileId {
  uint64_t First = 0;
  uint64_t Second = 0;
  bool operator==(const FileId&) const = default;
  bool Known() const { return First != 0 || Second != 0; }
};

// Answered by Erase when the entry is no longer the file that
// was listed (replaced, or turned into a link): nothing was changed. The run
// ends with 2 (file not found) and says why.
constexpr int EntryChanged = -2;

// Answered by EraseHeld when erases already held back must be written out
// (HeldErases::WriteHeld) before this one can be made: nothing was changed.
constexpr int WriteHeldFirst = -3;

// Erases whose directory writes a drive holds back, so that one directory
// sector is written once for all the entries in it that a run erases. A
// held erase is made (its checks passed, its entry compared with the disk)
// but not yet on the disk: nothing may say it is done until WriteHeld has
// written it.
class HeldErases {
 public:
  virtual ~HeldErases() = default;
  // Writes the held erases out, in the order they were made, each entry
  // compared with the disk again first. 0 when all are written; else the
  // error of the first one that is not, as Erase would answer it, with
  // `written` the number before it, which are. Those after the failed one
  // are not made either: their files stay as they were.
  virtual int WriteHeld(size_t& written) = 0;
  // The number of erases held.
  virtual size_t HeldCount() const = 0;
};

// One open directory. Its entries are read once, when it is opened, and
// every enumeration of it is served from them; "." and "..", where the drive
// has them, are entries like any other.
class DirectoryHandle {
 public:
  virtual ~DirectoryHandle() = default;

  virtual size_t Count() const = 0;
  // The name as stored; valid as long as the handle.
  virtual std::string_view NameAt(size_t i) const = 0;
  // Whether the entry is a directory, as the directory read tells it:
  // no per-entry lookup.
  virtual bool IsDirectoryAt(size_t i) const = 0;
  // Fills Attr, Time, Size and Regular of S from the entry, and records the
  // identity of the file it found: Erase acts on that file only.
  // False when the entry is gone since the directory was read, or when it
  // cannot be looked up (ReadError then tells why).
  virtual bool Stat(size_t i, SearchRec& S) = 0;
  // Opens the subdirectory that entry i names; null when it cannot be opened,
  // OpenError then telling why.
  virtual std::unique_ptr<DirectoryHandle> OpenSub(size_t i) = 0;
  // Erases entry i as listed, read-only or not: the very file that Stat
  // found, after every check it can make first. Answers an error number, 0
  // on success, EntryChanged when the entry is no longer that file. A failed
  // erase leaves the entry as it was; its attributes are never touched.
  virtual int Erase(size_t i) = 0;
  // Where this directory's erases may be held back (see HeldErases); null
  // when every erase is written as it is made.
  virtual std::shared_ptr<HeldErases> Holder() { return nullptr; }
  // Erase, except that the directory write may be held back in Holder():
  // 0 then means made and held. WriteHeldFirst when the erases held so far
  // must be written out first (this one cannot join them).
  virtual int EraseHeld(size_t i) { return Erase(i); }
  // Reads up to `want` bytes from the start of the plain file entry i names.
  // Answers an error number (0 on success) and the count read in `got`.
  // Anything but a plain file is never opened: it answers -1.
  virtual int ReadHead(size_t i, char* buf, int want, int& got) = 0;
  // Identity of entry i's file, for comparing with the run's own files.
  virtual FileId IdAt(size_t /*i*/) { return {}; }

  // What the walk could not see here, for it to say (only the walk knows the
  // DOS path). The error number of the last OpenSub that answered null:
  virtual int OpenError() const { return 0; }
  // The first error met reading this directory or looking up one of its
  // entries (an entry that is simply gone is none); 0 when all was read:
  virtual int ReadError() const { return 0; }
  // Names the directory read left out because they hold "\":
  virtual const std::vector<std::string>& LeftOut() const {
    static const std::vector<std::string> none;
    return none;
  }
  // Entries that Stat would not give a run that may delete, each stored
  // name with why it cannot be erased (a link that the host would open as
  // what it names):
  virtual const std::vector<std::pair<std::string, std::string>>& NotOffered() const {
    static const std::vector<std::pair<std::string, std::string>> none;
    return none;
  }
};

class Drive {
 public:
  virtual ~Drive() = default;
  // The root directory; null when it cannot be read.
  virtual std::unique_ptr<DirectoryHandle> OpenRoot() = 0;
  // Why the last OpenRoot answered null, as an error number; a drive that
  // does not tell answers disk read error (100).
  virtual int RootError() const { return 100; }
  // Bytes free and in all; -1 when the drive does not answer.
  virtual int64_t FreeBytes() = 0;
  virtual int64_t TotalBytes() = 0;
  // The host directory behind the drive, for drives that have one (used to
  // place the working directory and host PATH entries); empty otherwise.
  virtual std::string HostRoot() const { return {}; }
  // Whether the run may change the drive: called once before a delete run.
  virtual int PrepareForWriting() { return 0; }
  // Writes out what the drive holds back of the run's erases (a FAT image
  // frees the clusters of erased files in batches); called at every end of
  // a delete run, also one by Esc, break or failure, and again harmlessly.
  // An error number, 0 when all is written.
  virtual int FinishDeleting() { return 0; }
  // Called once before the tree walks of a run (not before the PATH walk):
  // each directory will be walked whole, subdirectories first, and its
  // entries matching `mask` looked up (with `heads`, the heads of the plain
  // files among them read too). A drive may read ahead on that promise; the
  // answers stay those of a read made when asked.
  virtual void ExpectTreeWalk(std::string_view /*mask*/, bool /*heads*/) {}
};

}  // namespace delvo
