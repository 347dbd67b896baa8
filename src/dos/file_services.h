// The DOS file services over a table of drives: paths, disk queries,
// environment and text files.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dos/drive.h"
#include "dos/host_paths.h"
#include "dos/text_out.h"

namespace delvo {

// Whether the host path `path` is `root` or lies below it (both absolute,
// components separated by `sep`).
bool IsUnderHostRoot(std::string_view path, std::string_view root, char sep);

// The non-empty parts of `path` between the separators `sep`.
std::vector<std::string> SplitComponents(std::string_view path, char sep);

struct DriveSlot {
  char Letter = 'C';  // upper case
  std::unique_ptr<Drive> Target;
};

struct FileServicesSetup {
  std::vector<DriveSlot> Drives;
  // 0 when the working directory cannot be known (removed, or too long for
  // the host to tell): then there is no current drive.
  char CurrentDrive = 'C';
  // Components of the current directory of the current drive, as stored.
  std::vector<std::string> CurrentDir;
  std::map<std::string, std::string> Environment;
  // Standard output as a text file.
  std::function<std::unique_ptr<TextOut>()> OpenStdout;
  // Creates (or empties) a text file of that name in the working directory,
  // telling its identity; a failure ends the run.
  std::function<std::unique_ptr<TextOut>(const std::string& name, FileId& id)> CreateFile;
  // What standard output writes to when it is a file; unknown otherwise.
  FileId StdoutId;
  // The host's path conventions, for placing host directories on the
  // drives; it outlives the file services. Null: no host paths are known
  // (PATH is taken as it stands, and no word is a host path).
  const HostPaths* Host = nullptr;
  // The working directory as a host path, from which relative host paths
  // are taken; empty when it cannot be known.
  std::string WorkingDirectory;
  // The first mistake of the drive table, as its one-line report ("drive
  // table entry ...: why (error 15)"); empty when the table is sound. A run
  // must not start over a table with a mistake.
  std::string TableError;
  // What was wrong with the drives of a sound table all the same (a disk
  // image read from its backup partition table), one notice each.
  std::vector<std::string> TableNotices;
  // What the plain help tells of this host after the old help lines: its
  // drive table, how to write the file specification, where the manual is
  // (lines ending with LF).
  std::string HelpNotes;
};

// What a DOS path names, for telling why it names no directory. Unreadable:
// the directory is there but cannot be opened; CannotTell: a directory on
// the way cannot be read, so whether it is there is unknown.
enum class DirectoryLookup { Found, NoSuchDrive, WorkingDirectoryUnknown, NotFound, Unreadable, CannotTell };

// What a word given as the file specification is on the host.
enum class HostWord { NotAHostPath, OnADrive, OnNoDrive };

class FileServices {
 public:
  explicit FileServices(FileServicesSetup setup);

  // Opens the directory that a DOS path names ("c:\src\", "..\", "\",
  // "d:"): from the drive's root when it starts with "\", else from the
  // drive's current directory; "." and ".." never climb above the root.
  // Components match stored names without regard to case, an exact match
  // first. Null when the path names no directory.
  // With no current drive, a path without a drive letter or relative to a
  // drive's current directory names nothing.
  std::unique_ptr<DirectoryHandle> OpenDirectory(std::string_view dosPath);
  // The same, telling in `how` what the path names and in `error` the error
  // number behind Unreadable and CannotTell (0 otherwise).
  std::unique_ptr<DirectoryHandle> OpenDirectory(std::string_view dosPath, DirectoryLookup& how, int& error);

  // The directory that OpenDirectory would open for `dosPath`, as the
  // absolute DOS path of its stored names ("t:..\SRC\" from the current
  // directory t:\docs\ gives "T:\src\" when src is stored so): the drive
  // letter in upper case, no "." or "..", ending in "\". Empty when it
  // names no directory that can be opened.
  std::string StoredSpelling(std::string_view dosPath);
  // The host directory behind a drive's root (its real path), and the
  // separator of host paths; empty for an image drive or a drive the table
  // does not hold.
  std::string HostRootOf(char letter) const;
  char HostSeparator() const;

  // Whether `dosPath` names a directory, and if not, why; `error` as above.
  DirectoryLookup LookUpDirectory(std::string_view dosPath);
  DirectoryLookup LookUpDirectory(std::string_view dosPath, int& error);

  // A host path as the file specification: a word that holds a "/" after
  // its first character and whose directory part (through its last "/")
  // is a host directory (absolute, or relative to the working directory)
  // becomes the DOS path of that directory on the drive that holds its real
  // path (the longest match), followed by the rest of the word:
  // "/home/u/proj/*.bak" with C:=/ gives "C:\home\u\proj\*.bak" in `dos`.
  // OnNoDrive when that directory is on none of the drives.
  HostWord TranslateHostPath(const std::string& word, std::string& dos) const;

  // Drive 1 is A:. -1 for a drive that the table does not hold or that does
  // not answer.
  int64_t DiskFree(int drive);
  int64_t DiskSize(int drive);
  // Whether the table holds the drive (1 is A:), answering or not.
  bool HoldsDrive(int drive) const;

  // The value of an environment variable, empty when unset. PATH is given
  // in DOS form: a host PATH has each directory turned into the DOS path on
  // the drive that holds it; directories on no drive are left out.
  std::string GetEnv(std::string_view name) const;

  // Binds a text file to a name and creates it for writing: "" is standard
  // output, any other name a file in the working directory. A failure ends
  // the run with its error number.
  std::unique_ptr<TextOut> Rewrite(const std::string& name);

  // Lets the drives be changed (a delete run); a failure ends the run.
  void PrepareForDeleting();
  // Has every drive write out what it holds back of the run's erases (see
  // Drive::FinishDeleting). 0 when all is written; otherwise the first
  // failure's number, its report in `report`. Every drive is asked, also
  // after one has failed.
  int FinishDeleting(std::string& report);
  // Tells the drives that the run walks whole trees for `mask` (see
  // Drive::ExpectTreeWalk).
  void ExpectTreeWalks(std::string_view mask, bool heads);

  // The identities of the files the run writes: standard output, when it is
  // a file, and every file made by Rewrite.
  const std::vector<FileId>& OwnFiles() const { return ownFiles_; }
  void NoteOwnFile(FileId id) {
    if (id.Known()) ownFiles_.push_back(id);
  }

  // 0 when there is none (the working directory is unknown).
  char CurrentDrive() const { return currentDrive_; }
  // The drive table's first mistake, as its report; empty when it is sound.
  const std::string& TableError() const { return tableError_; }
  const std::vector<std::string>& TableNotices() const { return tableNotices_; }
  const std::string& HelpNotes() const { return helpNotes_; }

 private:
  Drive* DriveFor(char letter) const;
  // OpenDirectory, also spelling the path as stored into `spelling` when
  // it is not null.
  std::unique_ptr<DirectoryHandle> Resolve(std::string_view dosPath, DirectoryLookup& how, int& error,
                                           std::string* spelling);
  std::string HostPathToDos(const std::string& hostDir) const;
  // The real path of a host path, relative ones taken from the working
  // directory; empty when it names nothing or cannot be placed.
  std::string HostRealPath(const std::string& path) const;

  std::vector<DriveSlot> drives_;
  char currentDrive_;
  std::vector<std::string> currentDir_;
  std::map<std::string, std::string> env_;
  std::function<std::unique_ptr<TextOut>()> openStdout_;
  std::function<std::unique_ptr<TextOut>(const std::string&, FileId&)> createFile_;
  std::vector<FileId> ownFiles_;
  const HostPaths* host_;
  std::string workingDir_;
  std::string tableError_;
  std::vector<std::string> tableNotices_;
  std::string helpNotes_;
};

}  // namespace delvo
