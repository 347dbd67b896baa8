// Host directories as DOS drives: one directory read per open directory,
// entries sorted without regard to case, and a stat only for entries asked about.
#include "linux/host_drive_linux.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "dos/ascii.h"
#include "dos/dos_error.h"
#include "linux/errno_linux.h"
#include "linux/host_time_linux.h"
#include "linux/unique_fd_linux.h"

namespace delvo {

namespace {

// What tells one file from every other: its device and inode, and its birth
// time where the file system keeps one, so that an inode freed and given to
// a new file is not taken for the file that had it.
struct Identity {
  dev_t Device = 0;
  ino_t Inode = 0;
  int64_t BornSec = 0;
  uint32_t BornNsec = 0;
  bool Born = false;
  bool operator==(const Identity& o) const {
    return Device == o.Device && Inode == o.Inode && Born == o.Born && BornSec == o.BornSec && BornNsec == o.BornNsec;
  }
};

// What a lookup tells of a file.
struct HostInfo {
  mode_t Mode = 0;
  int64_t Size = 0;
  int64_t MTime = 0;
  Identity Id;
};

// Every stat of an entry goes through here: `name` null stats `dirFd` itself. Symbolic links are never followed. The
// birth time is asked for only when `born`: on a drive that the run changes.
bool HostStat(int dirFd, const char* name, HostInfo& info, bool born) {
  if (!born) {
    struct stat st;
    if (name == nullptr ? ::fstat(dirFd, &st) != 0 : ::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return false;
    }
    info.Mode = st.st_mode;
    info.Size = static_cast<int64_t>(st.st_size);
    info.MTime = static_cast<int64_t>(st.st_mtim.tv_sec);
    info.Id.Device = st.st_dev;
    info.Id.Inode = st.st_ino;
    return true;
  }
  struct statx sx;
  const int flags = name == nullptr ? AT_EMPTY_PATH : AT_SYMLINK_NOFOLLOW;
  if (::statx(dirFd, name == nullptr ? "" : name, flags, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) return false;
  info.Mode = sx.stx_mode;
  info.Size = static_cast<int64_t>(sx.stx_size);
  info.MTime = static_cast<int64_t>(sx.stx_mtime.tv_sec);
  info.Id.Device = makedev(sx.stx_dev_major, sx.stx_dev_minor);
  info.Id.Inode = static_cast<ino_t>(sx.stx_ino);
  info.Id.Born = (sx.stx_mask & STATX_BTIME) != 0;
  if (info.Id.Born) {
    info.Id.BornSec = sx.stx_btime.tv_sec;
    info.Id.BornNsec = sx.stx_btime.tv_nsec;
  }
  return true;
}

// What a directory's file system holds, as far as reading it goes.
enum class FsKind : unsigned char {
  Virtual,  // enumerates as empty
  Filling,  // a directory read fills the buffer as far as entries remain
  Other,    // a short read proves nothing (FUSE, overlay, network file systems)
};

constexpr unsigned long TmpfsMagic = 0x01021994;

// Virtual file systems by their type number, as fstatfs tells it.
bool VirtualMagic(unsigned long type) {
  switch (type) {
    case 0x9FA0:      // proc
    case 0x62656572:  // sysfs
    case 0x1CD1:      // devpts
    case 0x27E0EB:    // cgroup
    case 0x63677270:  // cgroup2
    case 0x73636673:  // securityfs
    case 0x64626720:  // debugfs
    case 0x74726163:  // tracefs
    case 0x6165676C:  // pstore
    case 0xCAFE4A11:  // bpf
    case 0x62656570:  // configfs
    case 0x65735543:  // fusectl
    case 0x19800202:  // mqueue
    case 0x958458F6:  // hugetlbfs
    case 0x42494E4D:  // binfmt_misc
    case 0xDE5E81E4:  // efivarfs
    case 0x0187:      // autofs
      return true;
    default:
      return false;
  }
}

// File systems whose directory read stops early only at the end of the
// directory, so that a read leaving room in the buffer needs no second one.
bool FillingMagic(unsigned long type) {
  switch (type) {
    case 0xEF53:      // ext2, ext3, ext4
    case TmpfsMagic:  // tmpfs (and devtmpfs)
    case 0x58465342:  // xfs
    case 0x9123683E:  // btrfs
      return true;
    default:
      return false;
  }
}

// The devices of the mounts whose type is virtual by name. devtmpfs gives the
// type number of tmpfs, so only its mount table entry tells it; the table is
// a second opinion for the others.
const std::unordered_set<dev_t>& VirtualMountDevices() {
  static const std::unordered_set<dev_t> devices = [] {
    static const char* const kinds[] = {"proc",     "sysfs",      "devtmpfs", "devpts",  "cgroup",     "cgroup2",
                                        "securityfs", "debugfs",  "tracefs",  "pstore",  "bpf",        "configfs",
                                        "fusectl",  "mqueue",     "hugetlbfs", "binfmt_misc", "efivarfs", "autofs"};
    std::unordered_set<dev_t> found;
    FILE* f = std::fopen("/proc/self/mountinfo", "re");
    if (f == nullptr) return found;
    // Whole lines however long (an overlay's options can fill kilobytes).
    char* line = nullptr;
    size_t capacity = 0;
    while (::getline(&line, &capacity, f) > 0) {
      // Fields: id parent major:minor root mountpoint options ... - fstype source opts
      unsigned major = 0;
      unsigned minor = 0;
      if (std::sscanf(line, "%*s %*s %u:%u", &major, &minor) != 2) continue;
      const std::string_view s(line);
      const size_t dash = s.find(" - ");
      if (dash == std::string_view::npos) continue;
      const size_t typeStart = dash + 3;
      const std::string_view type = s.substr(typeStart, s.find(' ', typeStart) - typeStart);
      for (const char* kind : kinds) {
        if (type == kind) found.insert(makedev(major, minor));
      }
    }
    std::free(line);
    std::fclose(f);
    return found;
  }();
  return devices;
}

// The kind of the file system that the open directory `fd` (on `device`) lies on.
FsKind KindOf(int fd, dev_t device) {
  struct statfs fs;
  if (::fstatfs(fd, &fs) != 0) return FsKind::Other;
  const auto type = static_cast<unsigned long>(fs.f_type);
  if (VirtualMagic(type) || VirtualMountDevices().contains(device)) return FsKind::Virtual;
  return FillingMagic(type) ? FsKind::Filling : FsKind::Other;
}

// The error number of a directory that cannot be opened; 0 when the entry is
// simply no longer a directory (gone, or replaced by a file or a link).
int OpenFailure(int err) {
  if (err == ENOENT || err == ENOTDIR || err == ELOOP) return 0;
  return DosErrorFromErrno(err, false);
}

struct HostEntry {
  HostEntry(std::string name, unsigned char type) : Name(std::move(name)), Type(type) {}
  std::string Name;
  unsigned char Type;  // DT_* from the directory read
  ino_t ReadIno = 0;   // the inode the directory read gave
  // The file Stat found, the only one SetAttr and Erase may change.
  bool Looked = false;
  Identity Id;
};

// An entry as the directory read gives it, before sorting: its name is kept
// in one shared buffer, so that sorting moves 16 bytes and not strings.
struct RawEntry {
  uint64_t Key;  // the first 8 bytes, case folded, big end first
  uint32_t Offset;
  uint16_t Length;
  unsigned char Type;
};

uint64_t SortKey(const char* name, size_t length) {
  uint64_t key = 0;
  const size_t n = std::min<size_t>(length, 8);
  for (size_t i = 0; i < n; ++i) {
    const auto c = static_cast<unsigned char>(AsciiUpper(name[i]));
    key |= static_cast<uint64_t>(c) << (56 - 8 * i);
  }
  return key;
}

// Name order without regard to case; byte order breaks ties. Names hold no
// NUL byte, so the zero padding of a short name's key sorts it first.
struct LessNoCase {
  const char* Names;
  bool operator()(const RawEntry& a, const RawEntry& b) const {
    if (a.Key != b.Key) return a.Key < b.Key;
    const auto* x = reinterpret_cast<const unsigned char*>(Names + a.Offset);
    const auto* y = reinterpret_cast<const unsigned char*>(Names + b.Offset);
    const size_t n = std::min(a.Length, b.Length);
    for (size_t i = 0; i < n; ++i) {
      if (x[i] == y[i]) continue;
      const auto fx = static_cast<unsigned char>(AsciiUpper(static_cast<char>(x[i])));
      const auto fy = static_cast<unsigned char>(AsciiUpper(static_cast<char>(y[i])));
      if (fx != fy) return fx < fy;
    }
    if (a.Length != b.Length) return a.Length < b.Length;
    return std::memcmp(x, y, n) < 0;
  }
};

// Layout of a linux_dirent64 record: inode, offset, record length, type, name.
constexpr size_t DirentReclen = 16;
constexpr size_t DirentType = 18;
constexpr size_t DirentName = 19;
// The longest record: header, a 255-byte name and its terminator, aligned to 8.
constexpr size_t MaxDirentSize = 280;

class HostDirectory final : public DirectoryHandle {
 public:
  // A directory is told to be virtual, or to fill its reads, by its own file
  // system. That is asked where the device may change: at a drive's root, and
  // where a directory's own "." is not the inode that its parent's read gave
  // for it (a mount point shows the directory it covers there). Elsewhere the
  // parent's answer holds, and no lookup is made.
  // `writing`: the run may change the drive, and each lookup records the
  // birth time with the identity.
  HostDirectory(UniqueFd fd, bool isRoot, dev_t parentDevice, FsKind parentKind, ino_t inodeInParent, bool writing)
      : fd_(std::move(fd)), device_(parentDevice), kind_(parentKind), writing_(writing) {
    if (!isRoot) {
      entries_.emplace_back(".", DT_DIR);
      entries_.emplace_back("..", DT_DIR);
    }
    Read(isRoot ? 0 : inodeInParent);
  }
  HostDirectory(const HostDirectory&) = delete;
  HostDirectory& operator=(const HostDirectory&) = delete;

  size_t Count() const override { return entries_.size(); }
  const std::string& NameAt(size_t i) const override { return entries_[i].Name; }

  bool IsDirectoryAt(size_t i) const override {
    const unsigned char type = entries_[i].Type;
    if (type != DT_UNKNOWN) return type == DT_DIR;
    HostInfo info;
    return HostStat(fd_.Get(), entries_[i].Name.c_str(), info, false) && S_ISDIR(info.Mode);
  }

  bool Stat(size_t i, SearchRec& S) override {
    HostInfo info;
    HostEntry& entry = entries_[i];
    const std::string& name = entry.Name;
    const bool dot = name == "." || name == "..";
    if (!HostStat(fd_.Get(), dot ? nullptr : name.c_str(), info, writing_)) {
      // An entry gone since the read is no loss; any other failure hides it.
      if (errno != ENOENT && readError_ == 0) readError_ = DosErrorFromErrno(errno, false);
      return false;
    }
    entry.Looked = true;
    entry.Id = info.Id;
    uint8_t attr = 0;
    if (S_ISDIR(info.Mode)) attr |= Directory;
    else attr |= Archive;
    if ((info.Mode & S_IWUSR) == 0) attr |= ReadOnly;
    if (!dot && name[0] == '.') attr |= Hidden;
    S.Attr = attr;
    S.Size = S_ISDIR(info.Mode) ? 0 : info.Size;
    S.Time = PackHostTime(info.MTime);
    S.Regular = S_ISREG(info.Mode);
    return true;
  }

  std::unique_ptr<DirectoryHandle> OpenSub(size_t i) override {
    // Opened relative to this directory: no path is made, so every depth is reached.
    openError_ = 0;
    UniqueFd fd(::openat(fd_.Get(), entries_[i].Name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.Valid()) {
      openError_ = OpenFailure(errno);
      return nullptr;
    }
    return std::make_unique<HostDirectory>(std::move(fd), false, device_, kind_, entries_[i].ReadIno, writing_);
  }

  int SetAttr(size_t i, uint8_t attr) override {
    const HostEntry& entry = entries_[i];
    if (!entry.Looked) return EntryChanged;
    // The entry itself, never what a link names; its identity is checked on
    // the descriptor that the change then goes through, so that a name
    // swapped meanwhile changes nothing.
    const UniqueFd fd(::openat(fd_.Get(), entry.Name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.Valid()) return errno == ENOENT ? EntryChanged : DosErrorFromErrno(errno, false);
    HostInfo info;
    int err = 0;
    if (!HostStat(fd.Get(), nullptr, info, writing_)) {
      err = DosErrorFromErrno(errno, false);
    } else if (!(info.Id == entry.Id)) {
      err = EntryChanged;
    } else if (!S_ISLNK(info.Mode)) {  // a link has no permissions of its own
      const mode_t now = info.Mode & 07777;
      const mode_t want =
          (attr & ReadOnly) ? (now & ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH)) : (now | S_IWUSR);
      if (want != now) err = ChangeMode(entry, fd.Get(), info, want);
    }
    return err;
  }

  int Erase(size_t i) override {
    const HostEntry& entry = entries_[i];
    if (!entry.Looked) return EntryChanged;
    // Unlinking needs no write permission on the file: a read-only file is
    // erased as it is, and a failed erase leaves it untouched. The identity
    // is checked right before the name goes (the host has no erase by
    // descriptor): a file or link put in its place is left alone.
    HostInfo info;
    if (!HostStat(fd_.Get(), entry.Name.c_str(), info, writing_)) return errno == ENOENT ? EntryChanged : DosErrorFromErrno(errno, true);
    if (!(info.Id == entry.Id)) return EntryChanged;
    if (::unlinkat(fd_.Get(), entry.Name.c_str(), 0) != 0) return DosErrorFromErrno(errno, true);
    return 0;
  }

  int ReadHead(size_t i, char* buf, int want, int& got) override {
    got = 0;
    const unsigned char type = entries_[i].Type;
    if (type != DT_REG && type != DT_UNKNOWN) return -1;
    const UniqueFd fd(::openat(fd_.Get(), entries_[i].Name.c_str(),
                               O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.Valid()) {
      if (errno == ELOOP) return -1;  // a symbolic link: never followed
      return DosErrorFromErrno(errno, false);
    }
    // A type the directory read did not tell is made sure of before reading.
    HostInfo info;
    if (type == DT_UNKNOWN && (!HostStat(fd.Get(), nullptr, info, false) || !S_ISREG(info.Mode))) return -1;
    while (got < want) {
      const ssize_t n = ::read(fd.Get(), buf + got, static_cast<size_t>(want - got));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return DosErrorFromErrno(errno, false);
      if (n == 0) break;
      got += static_cast<int>(n);
    }
    return 0;
  }

  FileId IdAt(size_t i) override {
    const HostEntry& entry = entries_[i];
    HostInfo info;
    if (entry.Looked) info.Id = entry.Id;
    else if (!HostStat(fd_.Get(), entry.Name.c_str(), info, false)) return {};
    return {static_cast<uint64_t>(info.Id.Device), static_cast<uint64_t>(info.Id.Inode)};
  }

  int OpenError() const override { return openError_; }
  int ReadError() const override { return readError_; }
  const std::vector<std::string>& LeftOut() const override { return leftOut_; }

 private:
  // The mode change of entry `name` through its checked descriptor `fd`
  // (O_PATH, on which fchmod does not work): by the descriptor's /proc name,
  // or, without /proc, for a plain file through a second descriptor checked
  // the same way.
  int ChangeMode(const HostEntry& entry, int fd, const HostInfo& checked, mode_t mode) const {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (::chmod(self.c_str(), mode) == 0) return 0;
    if (errno != ENOENT || !S_ISREG(checked.Mode)) return DosErrorFromErrno(errno, true);
    const UniqueFd file(::openat(fd_.Get(), entry.Name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!file.Valid()) return DosErrorFromErrno(errno, true);
    HostInfo info;
    if (!HostStat(file.Get(), nullptr, info, writing_)) return DosErrorFromErrno(errno, false);
    if (!(info.Id == entry.Id)) return EntryChanged;
    if (::fchmod(file.Get(), mode) != 0) return DosErrorFromErrno(errno, true);
    return 0;
  }

  // Tells the kind of this directory's file system, once its own "." has
  // been read (`self`, 0 when not seen): `expected` is the inode its
  // parent's read gave for it, 0 for a drive's root.
  void Classify(ino_t self, ino_t expected) {
    if (expected != 0 && self == expected) return;  // no mount point: the parent's answer holds
    struct stat st;
    if (::fstat(fd_.Get(), &st) != 0) {
      readError_ = DosErrorFromErrno(errno, false);
      return;
    }
    if (expected == 0 || st.st_dev != device_) kind_ = KindOf(fd_.Get(), st.st_dev);
    device_ = st.st_dev;
  }

  // Reads the directory and keeps its entries sorted; a virtual one keeps none.
  void Read(ino_t expected) {
    // Scratch space, reused: a directory is read whole before the next one.
    // Each name is kept after the inode that the read gave for it.
    static thread_local std::vector<char> buffer(64 * 1024);
    static thread_local std::string names;
    static thread_local std::vector<RawEntry> raw;
    names.clear();
    raw.clear();
    ino_t self = 0;
    bool classified = false;
    for (;;) {
      const long n = ::syscall(SYS_getdents64, fd_.Get(), buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) readError_ = DosErrorFromErrno(errno, false);  // what was read until then is kept
      if (n <= 0) break;
      for (long pos = 0; pos < n;) {
        const char* record = buffer.data() + pos;
        unsigned short reclen;
        std::memcpy(&reclen, record + DirentReclen, sizeof reclen);
        pos += reclen;
        const auto type = static_cast<unsigned char>(record[DirentType]);
        const char* name = record + DirentName;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) {
          if (name[1] == 0) std::memcpy(&self, record, sizeof self);
          continue;
        }
        const size_t length = std::strlen(name);
        // A name holding "\" cannot be written as a DOS path.
        if (std::memchr(name, '\\', length) != nullptr) {
          leftOut_.emplace_back(name, length);
          continue;
        }
        names.append(record, sizeof(uint64_t));
        raw.push_back({SortKey(name, length), static_cast<uint32_t>(names.size()), static_cast<uint16_t>(length), type});
        names.append(name, length);
      }
      if (!classified) {
        classified = true;
        Classify(self, expected);
        if (kind_ == FsKind::Virtual) break;
      }
      // Room left for the longest entry: the read got the whole directory.
      if (kind_ == FsKind::Filling && static_cast<size_t>(n) + MaxDirentSize <= buffer.size()) break;
    }
    if (!classified) Classify(self, expected);
    if (kind_ == FsKind::Virtual) {
      leftOut_.clear();
      readError_ = 0;
      return;
    }
    std::sort(raw.begin(), raw.end(), LessNoCase{names.data()});
    entries_.reserve(entries_.size() + raw.size());
    for (const RawEntry& e : raw) {
      HostEntry& entry = entries_.emplace_back(std::string(names.data() + e.Offset, e.Length), e.Type);
      uint64_t ino;
      std::memcpy(&ino, names.data() + e.Offset - sizeof ino, sizeof ino);
      entry.ReadIno = static_cast<ino_t>(ino);
    }
  }

  UniqueFd fd_;
  dev_t device_;
  FsKind kind_;
  bool writing_;
  std::vector<HostEntry> entries_;
  int openError_ = 0;
  int readError_ = 0;
  std::vector<std::string> leftOut_;
};

class HostDrive final : public Drive {
 public:
  explicit HostDrive(std::string root) : root_(std::move(root)) {}

  std::unique_ptr<DirectoryHandle> OpenRoot() override {
    UniqueFd fd(::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.Valid()) return nullptr;
    return std::make_unique<HostDirectory>(std::move(fd), true, 0, FsKind::Other, 0, writing_);
  }

  int64_t FreeBytes() override {
    struct statvfs vfs;
    if (::statvfs(root_.c_str(), &vfs) != 0) return -1;
    return static_cast<int64_t>(vfs.f_bavail) * static_cast<int64_t>(vfs.f_frsize);
  }

  int64_t TotalBytes() override {
    struct statvfs vfs;
    if (::statvfs(root_.c_str(), &vfs) != 0) return -1;
    return static_cast<int64_t>(vfs.f_blocks) * static_cast<int64_t>(vfs.f_frsize);
  }

  std::string HostRoot() const override { return root_; }

  int PrepareForWriting() override {
    writing_ = true;
    return 0;
  }

 private:
  std::string root_;
  bool writing_ = false;
};

}  // namespace

std::unique_ptr<Drive> MakeHostDrive(const std::string& hostRoot) { return std::make_unique<HostDrive>(hostRoot); }

}  // namespace delvo
