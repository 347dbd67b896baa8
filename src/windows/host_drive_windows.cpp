// Host directories as DOS drives: one enumeration per open directory,
// entries sorted without regard to case, and a handle opened only for the
// entries that a run changes; on a tree walk, threads read ahead of the walk
// in its own order.
#include "windows/host_drive_windows.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "dos/ascii.h"
#include "dos/dos_error.h"
#include "dos/read_ahead_pool.h"
#include "windows/error_windows.h"
#include "windows/host_time_windows.h"
#include "windows/unique_handle_windows.h"
#include "windows/wide_windows.h"

namespace delvo {

std::wstring LongDirectoryPath(const std::string& fullPath) {
  std::wstring path = Widen(fullPath);
  if (path.rfind(L"\\\\?\\", 0) != 0) {
    if (path.rfind(L"\\\\", 0) == 0) path = L"\\\\?\\UNC\\" + path.substr(2);
    else path = L"\\\\?\\" + path;
  }
  if (path.back() != L'\\') path += L'\\';
  return path;
}

namespace {

uint64_t Join(DWORD high, DWORD low) { return (static_cast<uint64_t>(high) << 32) | low; }

// What tells one file from every other: its volume and its file index, and
// its creation time, so that an index freed and given to a new file (as
// Wine's inode numbers are) is not taken for the file that had it.
struct Identity {
  DWORD Volume = 0;
  uint64_t Index = 0;
  uint64_t Created = 0;
  bool operator==(const Identity&) const = default;
};

// An entry as the enumeration gave it.
struct HostEntry {
  std::string Name;
  std::wstring Wide;
  DWORD Attributes = 0;
  uint64_t Size = 0;
  uint64_t WriteTime = 0;
  // The file Stat found, the only one Erase may change.
  bool Looked = false;
  bool HasId = false;
  Identity Id;
};

bool IsReparse(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }
// A junction or a link to a directory is listed as a file and never entered.
bool IsRealDirectory(DWORD attributes) {
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && !IsReparse(attributes);
}

// The entry itself, never what a reparse point names.
UniqueHandle OpenEntry(const std::wstring& path, DWORD access) {
  return UniqueHandle(::CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                                    nullptr));
}

bool HandleInfo(HANDLE h, BY_HANDLE_FILE_INFORMATION& info, Identity& id) {
  if (!::GetFileInformationByHandle(h, &info)) return false;
  id = {info.dwVolumeSerialNumber, Join(info.nFileIndexHigh, info.nFileIndexLow),
        Join(info.ftCreationTime.dwHighDateTime, info.ftCreationTime.dwLowDateTime)};
  return true;
}

// Name order without regard to case; byte order breaks ties.
bool LessNoCase(const HostEntry& a, const HostEntry& b) {
  const size_t n = std::min(a.Name.size(), b.Name.size());
  for (size_t i = 0; i < n; ++i) {
    const auto fx = static_cast<unsigned char>(AsciiUpper(a.Name[i]));
    const auto fy = static_cast<unsigned char>(AsciiUpper(b.Name[i]));
    if (fx != fy) return fx < fy;
  }
  if (a.Name.size() != b.Name.size()) return a.Name.size() < b.Name.size();
  return std::memcmp(a.Name.data(), b.Name.data(), n) < 0;
}

bool MarkForDeletion(void* handle) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = TRUE;
  return ::SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

// What one read of a directory gave: its entries sorted, and what could not
// be read. Shared between the walk and the readahead, whose place
// (AheadPlace) it carries.
struct Listing : AheadPlace<Listing> {
  // `path`: the long form, ending with "\"; a drive's root has no "." and "..".
  Listing(std::wstring path, bool isRoot, bool writing) : Path(std::move(path)), IsRoot(isRoot), Writing(writing) {}

  const std::wstring Path;
  const bool IsRoot;
  const bool Writing;
  std::vector<HostEntry> Entries;
  int ReadError = 0;
  // Names left out because they hold "\" (a host name Wine passes on).
  std::vector<std::string> LeftOut;
  // Entries a delete run does not offer, with why.
  std::vector<std::pair<std::string, std::string>> NotOffered;
  // Read ahead: the very directory that was read, by its identity.
  Identity Id;
};

// Reads the directory; answers 0, or the error number of a directory that
// cannot be read at all.
int ReadListing(Listing& d) {
  std::vector<HostEntry>& entries = d.Entries;
  const bool isRoot = d.IsRoot;
  WIN32_FIND_DATAW fd;
  const std::wstring pattern = d.Path + L"*";
  HANDLE find = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch, nullptr,
                                   FIND_FIRST_EX_LARGE_FETCH);
  if (find == INVALID_HANDLE_VALUE) {
    const DWORD err = ::GetLastError();
    // An empty drive root has no entries at all, not even "." and "..".
    if (err != ERROR_FILE_NOT_FOUND && err != ERROR_NO_MORE_FILES) return DosErrorFromWin32(err, false);
  } else {
    do {
      const std::wstring_view name(fd.cFileName);
      if (name == L"." || name == L"..") continue;
      // A name holding "\" cannot be written as a DOS path (nor opened):
      // it is left out, and said, as on every host.
      if (name.find(L'\\') != std::wstring_view::npos) {
        d.LeftOut.push_back(Narrow(name));
        continue;
      }
      HostEntry& e = entries.emplace_back();
      e.Wide.assign(name);
      e.Name = Narrow(name);
      e.Attributes = fd.dwFileAttributes;
      e.Size = IsRealDirectory(fd.dwFileAttributes) ? 0 : Join(fd.nFileSizeHigh, fd.nFileSizeLow);
      e.WriteTime = Join(fd.ftLastWriteTime.dwHighDateTime, fd.ftLastWriteTime.dwLowDateTime);
    } while (::FindNextFileW(find, &fd));
    const DWORD err = ::GetLastError();
    if (err != ERROR_NO_MORE_FILES) d.ReadError = DosErrorFromWin32(err, false);  // what was read is kept
    ::FindClose(find);
  }
  std::sort(entries.begin(), entries.end(), LessNoCase);
  if (!isRoot) {
    std::vector<HostEntry> dots(2);
    dots[0].Name = ".";
    dots[1].Name = "..";
    for (HostEntry& dot : dots) dot.Attributes = FILE_ATTRIBUTE_DIRECTORY;
    entries.insert(entries.begin(), dots.begin(), dots.end());
  }
  return 0;
}

bool IsDot(const HostEntry& e) { return e.Name == "." || e.Name == ".."; }

// What the entry `name` of the directory `dir` (long form, ending with "\")
// is now: 0 when it is a directory that may be entered; else the error
// number of a lookup that failed, or -1 when it is gone or no longer a
// directory (turned into a link or junction since it was read). The name
// without a trailing "\": with one, Wine answers for the target.
int SubdirectoryNow(const std::wstring& dir, const std::wstring& name) {
  const DWORD now = ::GetFileAttributesW((dir + name).c_str());
  if (now == INVALID_FILE_ATTRIBUTES) {
    const DWORD err = ::GetLastError();
    return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND ? -1 : DosErrorFromWin32(err, false);
  }
  return IsRealDirectory(now) ? 0 : -1;
}

// The identity of the directory `path` (no "\\" at its end) names, when it is
// a directory the walk may enter.
bool DirectoryIdentity(const std::wstring& path, Identity& id) {
  const UniqueHandle h = OpenEntry(path, FILE_READ_ATTRIBUTES);
  BY_HANDLE_FILE_INFORMATION info;
  return h.Valid() && HandleInfo(h.Get(), info, id) && IsRealDirectory(info.dwFileAttributes);
}

// What the readahead pool asks of this host: its listings and its reads.
// The entries read carry all a listing shows, so nothing else is looked up
// ahead; the workers only enumerate.
struct WindowsAhead {
  using Listing = delvo::Listing;
  using Mutex = std::mutex;
  struct Found {};

  static void PlanSubs(Listing& d) {
    for (size_t i = 0; i < d.Entries.size(); ++i) {
      const HostEntry& e = d.Entries[i];
      if (!IsRealDirectory(e.Attributes) || IsDot(e)) continue;
      d.Subs.emplace_back().Entry = static_cast<uint32_t>(i);
    }
  }
  static const char* SubName(const Listing& parent, size_t entry) { return parent.Entries[entry].Name.c_str(); }
  static size_t Bytes(const Listing& d) {
    size_t bytes = sizeof(Listing);
    for (const HostEntry& e : d.Entries) bytes += sizeof e + e.Name.size() + e.Wide.size() * sizeof(wchar_t);
    return bytes;
  }

  // Read as the walk would read it itself, and only while it is a directory
  // that the walk may enter. The read goes by path, so the directory's
  // identity is taken before and after it: a directory swapped meanwhile
  // leaves no listing (the walk reads it itself), and the walk takes the
  // listing only while the entry still names that very directory.
  static std::shared_ptr<Listing> ReadSub(Listing& parent, size_t entry, const ReadAheadHint*, int& error) {
    const std::wstring& name = parent.Entries[entry].Wide;
    if (const int now = SubdirectoryNow(parent.Path, name); now != 0) {
      error = std::max(now, 0);
      return nullptr;
    }
    auto d = std::make_shared<Listing>(parent.Path + name + L"\\", false, parent.Writing);
    Identity after;
    if (!DirectoryIdentity(parent.Path + name, d->Id)) return nullptr;
    error = ReadListing(*d);
    if (error != 0 || !DirectoryIdentity(parent.Path + name, after) || !(after == d->Id)) return nullptr;
    return d;
  }

  static size_t LookupChunks(const Listing&, const ReadAheadHint*) { return 0; }
  static void LookUpChunk(const Listing&, size_t, const ReadAheadHint&, std::vector<Found>&) {}
  static void Apply(Listing&, const Found&) {}
  static void StartThreads(const std::function<void()>& make) { make(); }
  static void NameWorker() {}
  // Listings hold no handle: a directory is read by its path.
  static void CloseHandle(Listing&) {}
};

using ReadAhead = ReadAheadPool<WindowsAhead>;

class HostDirectory final : public DirectoryHandle {
 public:
  // `ahead` null: one thread reads.
  HostDirectory(std::shared_ptr<Listing> d, std::shared_ptr<ReadAhead> ahead, DeleteMark mark)
      : d_(std::move(d)), ahead_(std::move(ahead)), mark_(mark), entries_(d_->Entries), path_(d_->Path),
        writing_(d_->Writing) {}
  ~HostDirectory() override {
    if (ahead_ != nullptr) ahead_->Abandon(d_);
  }
  HostDirectory(const HostDirectory&) = delete;
  HostDirectory& operator=(const HostDirectory&) = delete;

  size_t Count() const override { return entries_.size(); }
  std::string_view NameAt(size_t i) const override { return entries_[i].Name; }
  bool IsDirectoryAt(size_t i) const override { return IsRealDirectory(entries_[i].Attributes); }

  bool Stat(size_t i, SearchRec& S) override {
    HostEntry& entry = entries_[i];
    const bool dot = entry.Name == "." || entry.Name == "..";
    if (dot) {
      // Both carry the directory's own time.
      std::wstring dir = path_;
      if (dir.size() > 7) dir.pop_back();  // "\\?\C:\" keeps its "\", any other loses it
      WIN32_FILE_ATTRIBUTE_DATA data;
      if (!::GetFileAttributesExW(dir.c_str(), GetFileExInfoStandard, &data)) {
        NoteLookupFailure(::GetLastError(), nullptr);
        return false;
      }
      entry.WriteTime = Join(data.ftLastWriteTime.dwHighDateTime, data.ftLastWriteTime.dwLowDateTime);
      entry.Attributes = data.dwFileAttributes;
    } else if (writing_) {
      // The identity of the very file listed, for the change that may follow.
      const UniqueHandle h = OpenEntry(path_ + entry.Wide, FILE_READ_ATTRIBUTES);
      BY_HANDLE_FILE_INFORMATION info;
      Identity id;
      if (!h.Valid() || !HandleInfo(h.Get(), info, id)) {
        NoteLookupFailure(::GetLastError(), &entry);
        return false;
      }
      if (!OnEntry(h.Get(), entry)) {
        // Not the entry itself (a link, under Wine): it is never offered,
        // and said so by name.
        d_->NotOffered.emplace_back(entry.Name, "it is a link, which this system opens as what it names");
        return false;
      }
      entry.Id = id;
      entry.HasId = true;
      entry.Attributes = info.dwFileAttributes;
      entry.Size = IsRealDirectory(info.dwFileAttributes) ? 0 : Join(info.nFileSizeHigh, info.nFileSizeLow);
      entry.WriteTime = Join(info.ftLastWriteTime.dwHighDateTime, info.ftLastWriteTime.dwLowDateTime);
    }
    entry.Looked = true;
    const DWORD a = entry.Attributes;
    uint8_t attr = 0;
    if (IsRealDirectory(a)) attr |= Directory;
    if ((a & FILE_ATTRIBUTE_READONLY) != 0) attr |= ReadOnly;
    if ((a & FILE_ATTRIBUTE_HIDDEN) != 0 && !dot) attr |= Hidden;
    if ((a & FILE_ATTRIBUTE_SYSTEM) != 0 && !dot) attr |= SysFile;
    if ((a & FILE_ATTRIBUTE_ARCHIVE) != 0) attr |= Archive;
    S.Attr = attr;
    S.Size = static_cast<int64_t>(entry.Size);
    S.Time = PackFileTime(entry.WriteTime);
    S.Regular = !IsReparse(a) && (a & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
    return true;
  }

  std::unique_ptr<DirectoryHandle> OpenSub(size_t i) override {
    openError_ = 0;
    const HostEntry& entry = entries_[i];
    if (IsDot(entry) || !IsRealDirectory(entry.Attributes)) return nullptr;
    // Turned into a link or junction since it was read: never entered.
    const int now = SubdirectoryNow(path_, entry.Wide);
    if (now != 0) {
      if (now > 0) openError_ = now;
      return nullptr;
    }
    // A listing read ahead only after that check, and only while the
    // entry is still the very directory that was read; else it is dropped,
    // with all read ahead below it, and the walk reads the entry itself.
    if (std::shared_ptr<Listing> ahead = ahead_ != nullptr ? ahead_->Take(*d_, i) : nullptr) {
      Identity named;
      if (DirectoryIdentity(path_ + entry.Wide, named) && named == ahead->Id) {
        return std::make_unique<HostDirectory>(std::move(ahead), ahead_, mark_);
      }
      ahead_->Abandon(ahead);
    }
    auto sub = std::make_shared<Listing>(path_ + entry.Wide + L"\\", false, writing_);
    const int err = ReadListing(*sub);
    if (err != 0) {
      openError_ = err;
      return nullptr;
    }
    if (ahead_ != nullptr) ahead_->PlanRead(*d_, i, sub);
    return std::make_unique<HostDirectory>(std::move(sub), ahead_, mark_);
  }

  int Erase(size_t i) override {
    HostEntry& entry = entries_[i];
    if (!entry.Looked) return EntryChanged;
    UniqueHandle h;
    BY_HANDLE_FILE_INFORMATION info;
    int err = OpenChecked(entry, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, h, info);
    if (err != 0) return err;
    // The erase goes through the checked handle: the very entry listed (a
    // link itself, never what it names). A read-only file loses the bit
    // first, and gets it back if the erase is refused.
    const DWORD was = info.dwFileAttributes;
    const bool readOnly = (was & FILE_ATTRIBUTE_READONLY) != 0;
    if (readOnly) {
      err = SetAttributes(h.Get(), was & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
      if (err != 0) return err;
    }
    if (!mark_(h.Get())) {
      err = DosErrorFromWin32(::GetLastError(), true);
      if (readOnly) (void)SetAttributes(h.Get(), was);
      return err;
    }
    // The file goes when its last handle closes. Under Wine the host's
    // unlink happens only then and may be refused: a file still there as
    // the same file was not erased, and gets its bit back.
    ::CloseHandle(h.Release());
    BY_HANDLE_FILE_INFORMATION left;
    UniqueHandle still = OpenEntry(path_ + entry.Wide, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES);
    Identity id;
    if (still.Valid() && HandleInfo(still.Get(), left, id) && entry.HasId && id == entry.Id) {
      if (readOnly) (void)SetAttributes(still.Get(), was);
      return AccessDenied;
    }
    return 0;
  }

  int ReadHead(size_t i, char* buf, int want, int& got) override {
    got = 0;
    const HostEntry& entry = entries_[i];
    const DWORD a = entry.Attributes;
    if (IsReparse(a) || (a & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) return -1;
    const UniqueHandle h = OpenEntry(path_ + entry.Wide, GENERIC_READ);
    if (!h.Valid()) return DosErrorFromWin32(::GetLastError(), false);
    BY_HANDLE_FILE_INFORMATION info;
    // A link that Wine opened as what it names is no plain file either.
    if (::GetFileType(h.Get()) != FILE_TYPE_DISK || !::GetFileInformationByHandle(h.Get(), &info) ||
        IsReparse(info.dwFileAttributes) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
        !OnEntry(h.Get(), entry)) {
      return -1;
    }
    while (got < want) {
      DWORD n = 0;
      if (!::ReadFile(h.Get(), buf + got, static_cast<DWORD>(want - got), &n, nullptr)) {
        return DosErrorFromWin32(::GetLastError(), false);
      }
      if (n == 0) break;
      got += static_cast<int>(n);
    }
    return 0;
  }

  FileId IdAt(size_t i) override {
    HostEntry& entry = entries_[i];
    Identity id = entry.Id;
    if (!entry.HasId) {
      const UniqueHandle h = OpenEntry(path_ + entry.Wide, FILE_READ_ATTRIBUTES);
      BY_HANDLE_FILE_INFORMATION info;
      if (!h.Valid() || !HandleInfo(h.Get(), info, id)) return {};
    }
    return {static_cast<uint64_t>(id.Volume) + 1, id.Index};
  }

  int OpenError() const override { return openError_; }
  int ReadError() const override { return d_->ReadError; }
  const std::vector<std::string>& LeftOut() const override { return d_->LeftOut; }
  const std::vector<std::pair<std::string, std::string>>& NotOffered() const override { return d_->NotOffered; }

 private:
  // An entry gone since the read is no loss; any other failure hides it,
  // and is said. "Not found" is believed only when the directory no longer
  // lists the name: one that it lists but that cannot be opened is a read
  // failure. `entry`: null for the directory itself.
  void NoteLookupFailure(DWORD err, const HostEntry* entry) {
    const bool notFound = err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND;
    if (entry == nullptr) {
      if (readError_ == 0) readError_ = DosErrorFromWin32(err, false);
      return;
    }
    // An entry listed that cannot be opened (a host name Wine lists but
    // cannot open, such as one holding "*" or "?") is named, with why.
    if (!notFound || StillListed(entry->Wide)) {
      d_->NotOffered.emplace_back(entry->Name, "it cannot be opened: " + DosErrorText(DosErrorFromWin32(err, false)));
    }
  }

  // Whether the directory still lists a name spelt exactly `name`.
  bool StillListed(const std::wstring& name) const {
    WIN32_FIND_DATAW fd;
    const std::wstring pattern = path_ + name;
    HANDLE find = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch, nullptr, 0);
    if (find == INVALID_HANDLE_VALUE) return false;
    bool found = false;
    do {
      found = name == fd.cFileName;  // a name that is a pattern may match others
    } while (!found && ::FindNextFileW(find, &fd));
    ::FindClose(find);
    return found;
  }

  // Opens entry `entry` itself with `access` and checks that it is the file
  // Stat found: its identity when Stat recorded one, else what the
  // enumeration told of it. 0, an error number, or EntryChanged.
  int OpenChecked(const HostEntry& entry, DWORD access, UniqueHandle& h, BY_HANDLE_FILE_INFORMATION& info) const {
    h = OpenEntry(path_ + entry.Wide, access);
    if (!h.Valid()) {
      const DWORD err = ::GetLastError();
      return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND ? EntryChanged : DosErrorFromWin32(err, true);
    }
    Identity id;
    if (!HandleInfo(h.Get(), info, id)) return DosErrorFromWin32(::GetLastError(), false);
    if (!OnEntry(h.Get(), entry)) return EntryChanged;
    if (entry.HasId) return id == entry.Id ? 0 : EntryChanged;
    const bool same = IsReparse(info.dwFileAttributes) == IsReparse(entry.Attributes) &&
                      IsRealDirectory(info.dwFileAttributes) == IsRealDirectory(entry.Attributes) &&
                      Join(info.ftLastWriteTime.dwHighDateTime, info.ftLastWriteTime.dwLowDateTime) ==
                          entry.WriteTime;
    return same ? 0 : EntryChanged;
  }

  // Whether handle `h`, opened on `entry`'s name, is on that entry itself.
  // Wine opens what a host link names whatever the flags ask, and tells
  // the link as a plain file: the path the handle resolves to shows it. A
  // file system that cannot tell paths leaves the flags to keep their word.
  bool OnEntry(HANDLE h, const HostEntry& entry) const {
    if (!finalDirKnown_) {
      finalDirKnown_ = true;
      const UniqueHandle dir(::CreateFileW(path_.c_str(), FILE_READ_ATTRIBUTES,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
      if (dir.Valid()) finalDir_ = FinalPath(dir.Get());
      if (!finalDir_.empty() && finalDir_.back() != L'\\') finalDir_ += L'\\';
    }
    if (finalDir_.empty()) return true;
    const std::wstring final = FinalPath(h);
    if (final == finalDir_ + entry.Wide) return true;
    // Wine leaves a name's trailing dots and spaces out of the path it
    // tells: the name without them stands for the entry itself as long as
    // no other entry here is called that.
    const size_t kept = entry.Wide.find_last_not_of(L". ");
    if (kept == std::wstring::npos || kept + 1 == entry.Wide.size()) return false;
    const std::wstring bare = entry.Wide.substr(0, kept + 1);
    if (final != finalDir_ + bare) return false;
    const auto twin = std::find_if(entries_.begin(), entries_.end(), [&bare](const HostEntry& e) { return e.Wide == bare; });
    if (twin == entries_.end()) return true;
    // Another entry here is called that ("y.txt" beside "y.txt "): the
    // handle is on this entry only when it is not on that one. (A link
    // of this name to that file is on that one, and is refused.)
    return !SameFile(h, *twin);
  }

  // Whether handle `h` is on the file that entry `other` names now.
  bool SameFile(HANDLE h, const HostEntry& other) const {
    BY_HANDLE_FILE_INFORMATION info;
    Identity mine;
    Identity theirs;
    if (!HandleInfo(h, info, mine)) return true;  // cannot tell: as if it were
    const UniqueHandle o = OpenEntry(path_ + other.Wide, FILE_READ_ATTRIBUTES);
    if (!o.Valid()) {
      // Gone (erased a moment ago): then the handle is not on it.
      const DWORD err = ::GetLastError();
      return err != ERROR_FILE_NOT_FOUND && err != ERROR_PATH_NOT_FOUND;
    }
    if (!HandleInfo(o.Get(), info, theirs)) return true;
    return mine == theirs;
  }

  static std::wstring FinalPath(HANDLE h) {
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
      const DWORD n = ::GetFinalPathNameByHandleW(h, buf.data(), static_cast<DWORD>(buf.size()),
                                                  FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
      if (n == 0) return {};
      if (n < buf.size()) {
        buf.resize(n);
        return buf;
      }
      buf.resize(n);
    }
  }

  static int SetAttributes(HANDLE h, DWORD attributes) {
    FILE_BASIC_INFO basic{};  // zero times: left as they are
    basic.FileAttributes = attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes;
    if (!::SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic)) {
      return DosErrorFromWin32(::GetLastError(), true);
    }
    return 0;
  }

  std::shared_ptr<Listing> d_;
  std::shared_ptr<ReadAhead> ahead_;
  DeleteMark mark_;
  // The listing's, for short.
  std::vector<HostEntry>& entries_;
  const std::wstring& path_;
  const bool writing_;
  int& readError_ = d_->ReadError;
  int openError_ = 0;
  // The path that this directory resolves to, for OnEntry; empty when the
  // file system cannot tell it.
  mutable std::wstring finalDir_;
  mutable bool finalDirKnown_ = false;
};

class HostDrive final : public Drive {
 public:
  HostDrive(std::string root, DeleteMark mark)
      : root_(std::move(root)), path_(LongDirectoryPath(root_)), mark_(mark == nullptr ? MarkForDeletion : mark),
        threads_(ReadThreads()) {}

  std::unique_ptr<DirectoryHandle> OpenRoot() override {
    auto d = std::make_shared<Listing>(path_, true, writing_);
    rootError_ = ReadListing(*d);
    if (rootError_ != 0) return nullptr;
    if (hinted_ && ahead_ == nullptr) ahead_ = std::make_shared<ReadAhead>(threads_ - 1);
    if (ahead_ != nullptr) ahead_->PlanRoot(d);
    return std::make_unique<HostDirectory>(std::move(d), ahead_, mark_);
  }

  int RootError() const override { return rootError_; }

  int64_t FreeBytes() override {
    ULARGE_INTEGER free;
    if (!::GetDiskFreeSpaceExW(path_.c_str(), &free, nullptr, nullptr)) return -1;
    return static_cast<int64_t>(free.QuadPart);
  }

  int64_t TotalBytes() override {
    ULARGE_INTEGER total;
    if (!::GetDiskFreeSpaceExW(path_.c_str(), nullptr, &total, nullptr)) return -1;
    return static_cast<int64_t>(total.QuadPart);
  }

  std::string HostRoot() const override { return root_; }

  int PrepareForWriting() override {
    writing_ = true;
    return 0;
  }

  // The threads start with the first walk of this drive, so that a table of
  // many drives has threads only for those walked. The enumeration gives
  // all that the mask pass asks, so the mask and /K change nothing here.
  void ExpectTreeWalk(std::string_view, bool) override {
    if (threads_ > 1) hinted_ = true;
  }

  void SettleReadAhead() {
    if (ahead_ != nullptr) ahead_->Settle();
  }

 private:
  std::string root_;
  std::wstring path_;
  DeleteMark mark_;
  bool writing_ = false;
  int rootError_ = 0;  // why the last OpenRoot answered null
  unsigned threads_;
  bool hinted_ = false;  // a tree walk is expected
  // Shared with the open directories, so that the last of them or the drive
  // stops and joins the threads.
  std::shared_ptr<ReadAhead> ahead_;
};

}  // namespace

std::unique_ptr<Drive> MakeHostDrive(const std::string& hostRoot, DeleteMark mark) {
  return std::make_unique<HostDrive>(hostRoot, mark);
}

void SettleReadAhead(Drive& drive) {
  if (auto* host = dynamic_cast<HostDrive*>(&drive)) host->SettleReadAhead();
}

}  // namespace delvo
