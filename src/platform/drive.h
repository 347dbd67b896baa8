// The drive behind a drive letter, and its open directories.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/dos_types.h"

namespace delvo {

// Identity of a stored file, for telling the run's own files apart.
struct FileId {
  uint64_t Device = 0;
  uint64_t Inode = 0;
  bool operator==(const FileId&) const = default;
  bool Known() const { return Device != 0 || Inode != 0; }
};

// One open directory. Its entries are read once, when it is opened, and
// every enumeration of it is served from them; "." and "..", where the drive
// has them, are entries like any other.
class DirectoryHandle {
 public:
  virtual ~DirectoryHandle() = default;

  virtual size_t Count() const = 0;
  // The name as stored.
  virtual const std::string& NameAt(size_t i) const = 0;
  // Whether the entry is a directory, as the directory read tells it:
  // no per-entry lookup.
  virtual bool IsDirectoryAt(size_t i) const = 0;
  // Fills Attr, Time, Size and Regular of S from the entry. False when the
  // entry is gone since the directory was read.
  virtual bool Stat(size_t i, SearchRec& S) = 0;
  // Opens the subdirectory that entry i names; null when it cannot be opened.
  virtual std::unique_ptr<DirectoryHandle> OpenSub(size_t i) = 0;
  // Sets the attribute bits of entry i; answers an error number, 0 on success.
  virtual int SetAttr(size_t i, uint8_t attr) = 0;
  // Erases the file that entry i names; answers an error number, 0 on success.
  virtual int Erase(size_t i) = 0;
  // Erases the file as the user answered for it: a read-only one too. A
  // drive that can check everything first clears no attribute for an erase
  // that will be refused; the default clears them and then erases.
  virtual int EraseAnswered(size_t i) {
    (void)SetAttr(i, 0);
    return Erase(i);
  }
  // Reads up to `want` bytes from the start of the plain file entry i names.
  // Answers an error number (0 on success) and the count read in `got`.
  // Anything but a plain file is never opened: it answers -1.
  virtual int ReadHead(size_t i, char* buf, int want, int& got) = 0;
  // Identity of entry i's file, for comparing with the run's own files.
  virtual FileId IdAt(size_t /*i*/) { return {}; }
};

class Drive {
 public:
  virtual ~Drive() = default;
  // The root directory; null when it cannot be read.
  virtual std::unique_ptr<DirectoryHandle> OpenRoot() = 0;
  // Bytes free and in all; -1 when the drive does not answer.
  virtual int64_t FreeBytes() = 0;
  virtual int64_t TotalBytes() = 0;
  // The host directory behind the drive, for drives that have one (used to
  // place the working directory and host PATH entries); empty otherwise.
  virtual std::string HostRoot() const { return {}; }
  // Whether the run may change the drive: called once before a delete run.
  virtual int PrepareForWriting() { return 0; }
};

}  // namespace delvo
