// Path resolution over the drive table, disk queries and the environment.
#include "dos/file_services.h"

#include "dos/ascii.h"
#include "dos/dos_error.h"
#include "dos/mask.h"
#include "dos/run_end.h"

namespace delvo {

std::vector<std::string> SplitComponents(std::string_view path, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    const size_t end = path.find(sep, start);
    const std::string_view part =
        path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!part.empty()) parts.emplace_back(part);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return parts;
}

bool IsUnderHostRoot(std::string_view path, std::string_view root, char sep) {
  if (path.compare(0, root.size(), root) != 0) return false;
  // A root that ends with the separator ("/") holds every path that starts with it.
  if (!root.empty() && root.back() == sep) return true;
  return path.size() == root.size() || path[root.size()] == sep;
}

namespace {

// Finds the entry of `dir` that names a subdirectory `name`: the exact
// spelling first, then any spelling that differs only in case. Null with
// `found` false when there is none, with `found` true when it cannot be
// opened (`dir` then tells why). The name as stored goes to `stored`.
std::unique_ptr<DirectoryHandle> OpenChild(DirectoryHandle& dir, const std::string& name, bool& found,
                                           std::string& stored) {
  found = false;
  const size_t count = dir.Count();
  for (int pass = 0; pass < 2; ++pass) {
    for (size_t i = 0; i < count; ++i) {
      const std::string_view entry = dir.NameAt(i);
      if (entry == "." || entry == "..") continue;
      const bool same = pass == 0 ? entry == name : EqualsNoCase(entry, name);
      if (same && dir.IsDirectoryAt(i)) {
        found = true;
        stored = entry;
        return dir.OpenSub(i);
      }
    }
  }
  return nullptr;
}

}  // namespace

FileServices::FileServices(FileServicesSetup setup)
    : drives_(std::move(setup.Drives)),
      currentDrive_(AsciiUpper(setup.CurrentDrive)),
      currentDir_(std::move(setup.CurrentDir)),
      env_(std::move(setup.Environment)),
      openStdout_(std::move(setup.OpenStdout)),
      createFile_(std::move(setup.CreateFile)),
      host_(setup.Host),
      workingDir_(std::move(setup.WorkingDirectory)),
      tableError_(std::move(setup.TableError)),
      tableNotices_(std::move(setup.TableNotices)),
      helpNotes_(std::move(setup.HelpNotes)) {
  NoteOwnFile(setup.StdoutId);
}

Drive* FileServices::DriveFor(char letter) const {
  letter = AsciiUpper(letter);
  for (const DriveSlot& slot : drives_) {
    if (slot.Letter == letter) return slot.Target.get();
  }
  return nullptr;
}

namespace {

bool HasDriveLetter(std::string_view dosPath) { return dosPath.size() >= 2 && dosPath[1] == ':'; }

// Whether the path depends on the working directory: it has no drive
// letter, or goes on from a drive's current directory ("c:src", "c:").
bool NeedsWorkingDirectory(std::string_view dosPath) {
  if (!HasDriveLetter(dosPath)) return true;
  return dosPath.size() == 2 || dosPath[2] != '\\';
}

}  // namespace

DirectoryLookup FileServices::LookUpDirectory(std::string_view dosPath) {
  int error = 0;
  return LookUpDirectory(dosPath, error);
}

DirectoryLookup FileServices::LookUpDirectory(std::string_view dosPath, int& error) {
  DirectoryLookup how = DirectoryLookup::Found;
  OpenDirectory(dosPath, how, error);
  return how;
}

std::unique_ptr<DirectoryHandle> FileServices::OpenDirectory(std::string_view dosPath) {
  DirectoryLookup how = DirectoryLookup::Found;
  int error = 0;
  return OpenDirectory(dosPath, how, error);
}

std::unique_ptr<DirectoryHandle> FileServices::OpenDirectory(std::string_view dosPath, DirectoryLookup& how,
                                                             int& error) {
  return Resolve(dosPath, how, error, nullptr);
}

std::string FileServices::StoredSpelling(std::string_view dosPath) {
  DirectoryLookup how = DirectoryLookup::Found;
  int error = 0;
  std::string spelling;
  if (Resolve(dosPath, how, error, &spelling) == nullptr) return {};
  return spelling;
}

std::string FileServices::HostRootOf(char letter) const {
  const Drive* drive = DriveFor(letter);
  return drive == nullptr ? std::string() : drive->HostRoot();
}

char FileServices::HostSeparator() const { return host_ == nullptr ? '/' : host_->Separator(); }

std::unique_ptr<DirectoryHandle> FileServices::Resolve(std::string_view dosPath, DirectoryLookup& how, int& error,
                                                      std::string* spelling) {
  error = 0;
  how = DirectoryLookup::NoSuchDrive;
  if (HasDriveLetter(dosPath) && DriveFor(dosPath[0]) == nullptr) return nullptr;
  // Without a working directory no current directory is known, of any drive.
  how = DirectoryLookup::WorkingDirectoryUnknown;
  if (currentDrive_ == 0 && NeedsWorkingDirectory(dosPath)) return nullptr;
  char letter = currentDrive_;
  if (HasDriveLetter(dosPath)) {
    letter = AsciiUpper(dosPath[0]);
    dosPath.remove_prefix(2);
  }
  how = DirectoryLookup::NoSuchDrive;
  Drive* drive = DriveFor(letter);
  if (drive == nullptr) return nullptr;

  std::vector<std::string> parts;
  if (dosPath.empty() || dosPath[0] != '\\') {
    if (letter == currentDrive_) parts = currentDir_;
  }
  for (std::string& part : SplitComponents(dosPath, '\\')) {
    if (part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(std::move(part));
  }

  std::unique_ptr<DirectoryHandle> dir;
  try {
    dir = drive->OpenRoot();
  } catch (RunEnd& end) {
    // A drive that cannot be opened as the run needs it (an image another
    // program holds) says what failed; which drive it is, only this knows.
    if (!end.Report.empty()) end.Report = std::string("drive ") + letter + ": " + end.Report;
    throw;
  }
  if (dir == nullptr) {
    how = DirectoryLookup::Unreadable;
    error = drive->RootError();
    return nullptr;
  }
  if (spelling != nullptr) spelling->assign(1, letter).append(":\\");
  for (size_t i = 0; i < parts.size(); ++i) {
    bool found = false;
    std::string stored;
    std::unique_ptr<DirectoryHandle> child = OpenChild(*dir, parts[i], found, stored);
    if (child == nullptr) {
      // Found but not opened, for a reason: the directory is there. Not
      // found (or gone, or no longer a directory, which a drive answers
      // without a reason): not there, as far as a directory read whole can
      // tell; one read only in part may hold it in what could not be read.
      const int openError = found ? dir->OpenError() : 0;
      const int readError = dir->ReadError();
      if (openError != 0) {
        how = i + 1 == parts.size() ? DirectoryLookup::Unreadable : DirectoryLookup::CannotTell;
        error = openError;
      } else if (readError != 0) {
        how = DirectoryLookup::CannotTell;
        error = readError;
      } else {
        how = DirectoryLookup::NotFound;
      }
      return nullptr;
    }
    dir = std::move(child);
    if (spelling != nullptr) spelling->append(stored).append(1, '\\');
  }
  how = DirectoryLookup::Found;
  return dir;
}

int64_t FileServices::DiskFree(int drive) {
  if (drive < 1 || drive > 26) return -1;
  Drive* d = DriveFor(static_cast<char>('A' + drive - 1));
  return d == nullptr ? -1 : d->FreeBytes();
}

bool FileServices::HoldsDrive(int drive) const {
  return drive >= 1 && drive <= 26 && DriveFor(static_cast<char>('A' + drive - 1)) != nullptr;
}

int64_t FileServices::DiskSize(int drive) {
  if (drive < 1 || drive > 26) return -1;
  Drive* d = DriveFor(static_cast<char>('A' + drive - 1));
  return d == nullptr ? -1 : d->TotalBytes();
}

std::string FileServices::HostRealPath(const std::string& path) const {
  if (host_ == nullptr || path.empty()) return {};
  if (host_->IsAbsolute(path)) return host_->RealPath(path);
  if (workingDir_.empty()) return {};
  return host_->RealPath(workingDir_ + host_->Separator() + path);
}

std::string FileServices::HostPathToDos(const std::string& hostDir) const {
  const char sep = host_->Separator();
  const DriveSlot* best = nullptr;
  size_t bestLen = 0;
  for (const DriveSlot& slot : drives_) {
    const std::string root = slot.Target->HostRoot();
    if (root.empty()) continue;
    if (IsUnderHostRoot(hostDir, root, sep) && (best == nullptr || root.size() > bestLen)) {
      best = &slot;
      bestLen = root.size();
    }
  }
  if (best == nullptr) return {};
  std::string dos(1, best->Letter);
  dos += ":\\";
  bool first = true;
  for (const std::string& part : SplitComponents(std::string_view(hostDir).substr(bestLen), sep)) {
    if (!first) dos += '\\';
    dos += part;
    first = false;
  }
  return dos;
}

HostWord FileServices::TranslateHostPath(const std::string& word, std::string& dos) const {
  if (host_ == nullptr || !host_->TranslatesHostWords()) return HostWord::NotAHostPath;
  const char sep = host_->Separator();
  if (word.size() < 2 || word.find(sep, 1) == std::string::npos) return HostWord::NotAHostPath;
  const size_t cut = word.rfind(sep);
  const std::string real = HostRealPath(word.substr(0, cut + 1));
  if (real.empty()) return HostWord::NotAHostPath;  // no such host directory: a DOS word
  std::string dir = HostPathToDos(real);
  if (dir.empty()) return HostWord::OnNoDrive;
  if (dir.back() != '\\') dir += '\\';
  dos = dir + word.substr(cut + 1);
  return HostWord::OnADrive;
}

std::string FileServices::GetEnv(std::string_view name) const {
  std::string key(name);
  for (char& c : key) c = AsciiUpper(c);
  auto it = env_.find(key);
  if (it == env_.end()) return {};
  const std::string& value = it->second;
  if (key != "PATH" || host_ == nullptr || value.find(';') != std::string::npos ||
      value.find('\\') != std::string::npos) {
    return value;
  }
  // A host PATH: each directory becomes the DOS path on the drive holding it.
  const char sep = host_->Separator();
  std::string out;
  for (const std::string& element : SplitComponents(value, host_->ListSeparator())) {
    std::string host = element;
    if (!host_->IsAbsolute(host)) continue;  // relative elements name no fixed directory
    while (host.size() > 1 && host.back() == sep) host.pop_back();
    std::string dos = HostPathToDos(host);
    // The drives' directories are real paths: a directory on none of them
    // as written may still be on one through a link in its path.
    if (dos.empty()) {
      const std::string real = HostRealPath(host);
      if (!real.empty()) dos = HostPathToDos(real);
    }
    if (dos.empty()) continue;
    if (!out.empty()) out += ';';
    out += dos;
  }
  return out;
}

std::unique_ptr<TextOut> FileServices::Rewrite(const std::string& name) {
  if (name.empty()) return openStdout_();
  FileId id;
  std::unique_ptr<TextOut> out = createFile_(name, id);
  NoteOwnFile(id);
  return out;
}

void FileServices::ExpectTreeWalks(std::string_view mask, bool heads) {
  for (DriveSlot& slot : drives_) slot.Target->ExpectTreeWalk(mask, heads);
}

int FileServices::FinishDeleting(std::string& report) {
  int first = 0;
  for (DriveSlot& slot : drives_) {
    const int err = slot.Target->FinishDeleting();
    if (err == 0 || first != 0) continue;
    first = err;
    report = std::string("drive ") + slot.Letter + ": cannot free the clusters of the deleted files: " +
             DosErrorText(err) + " (error " + std::to_string(err) + ")";
  }
  return first;
}

void FileServices::PrepareForDeleting() {
  for (DriveSlot& slot : drives_) {
    const int err = slot.Target->PrepareForWriting();
    if (err != 0) FailIo(err, std::string("cannot make drive ") + slot.Letter + ": ready for deleting");
  }
}

}  // namespace delvo
