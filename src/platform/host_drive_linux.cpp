// Host directories as DOS drives: one directory read per open directory,
// entries sorted without regard to case, and a stat only for entries asked about.
#include "platform/host_drive_linux.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/dos_error.h"

namespace delvo {

namespace {

constexpr size_t HostPathMax = 4095;

// What a mount point holds, as far as reading its directories goes.
enum class MountKind : unsigned char {
  Virtual,     // enumerates as empty
  Filling,     // a directory read fills the buffer as far as entries remain
  Other,       // a short read proves nothing (FUSE, network file systems)
};

// File systems whose directory read stops early only at the end of the
// directory, so that a read leaving room in the buffer needs no second one.
bool FillsWholeBuffer(std::string_view type) {
  return type == "ext4" || type == "ext3" || type == "ext2" || type == "tmpfs" || type == "xfs" ||
         type == "btrfs";
}

// Every mount point with what it holds.
const std::unordered_map<std::string, MountKind>& Mounts() {
  static const std::unordered_map<std::string, MountKind> mounts = [] {
    static const char* const kinds[] = {"proc",     "sysfs",     "devtmpfs", "devpts",      "cgroup",
                                        "cgroup2",  "securityfs", "debugfs", "tracefs",     "pstore",
                                        "bpf",      "configfs",  "fusectl",  "mqueue",      "hugetlbfs",
                                        "binfmt_misc", "efivarfs", "autofs"};
    std::unordered_map<std::string, MountKind> found;
    FILE* f = std::fopen("/proc/self/mountinfo", "re");
    if (f == nullptr) return found;
    char line[8192];
    while (std::fgets(line, sizeof line, f) != nullptr) {
      // Fields: id parent dev root mountpoint options ... - fstype source opts
      std::string_view s(line);
      size_t pos = 0;
      std::string_view fields[5];
      for (auto& field : fields) {
        const size_t end = s.find(' ', pos);
        if (end == std::string_view::npos) break;
        field = s.substr(pos, end - pos);
        pos = end + 1;
      }
      const size_t dash = s.find(" - ", pos);
      if (dash == std::string_view::npos) continue;
      const size_t typeStart = dash + 3;
      const std::string_view type = s.substr(typeStart, s.find(' ', typeStart) - typeStart);
      bool isVirtual = false;
      for (const char* kind : kinds) isVirtual = isVirtual || type == kind;
      // Octal escapes (\040 for a blank) in the mount point.
      std::string point;
      const std::string_view raw = fields[4];
      for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\\' && i + 3 < raw.size()) {
          point += static_cast<char>((raw[i + 1] - '0') * 64 + (raw[i + 2] - '0') * 8 + (raw[i + 3] - '0'));
          i += 3;
        } else {
          point += raw[i];
        }
      }
      // A later line mounts over an earlier one at the same point.
      found[point] = isVirtual ? MountKind::Virtual : FillsWholeBuffer(type) ? MountKind::Filling : MountKind::Other;
    }
    std::fclose(f);
    return found;
  }();
  return mounts;
}

std::atomic<uint64_t> statCalls{0};

// Every stat of the host drive goes through here, so that its cost can be
// counted: `name` null stats `dirFd` itself. Symbolic links are never followed.
bool HostStat(int dirFd, const char* name, struct stat& st) {
  statCalls.fetch_add(1, std::memory_order_relaxed);
  if (name == nullptr) return ::fstat(dirFd, &st) == 0;
  return ::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// The same question for a drive's root, from the file system itself.
bool RootFillsWholeBuffer(int fd) {
  struct statfs fs;
  if (::fstatfs(fd, &fs) != 0) return false;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case 0xEF53:      // ext2, ext3, ext4
    case 0x01021994:  // tmpfs
    case 0x58465342:  // xfs
    case 0x9123683E:  // btrfs
      return true;
    default:
      return false;
  }
}

struct HostEntry {
  std::string Name;
  unsigned char Type;  // DT_* from the directory read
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
    auto c = static_cast<unsigned char>(name[i]);
    if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 32);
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
      const unsigned fx = (x[i] >= 'a' && x[i] <= 'z') ? x[i] - 32u : x[i];
      const unsigned fy = (y[i] >= 'a' && y[i] <= 'z') ? y[i] - 32u : y[i];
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

class HostDirectory : public DirectoryHandle {
 public:
  // `filling` tells whether a short directory read is known to be the whole
  // directory here; a mount point below decides that for itself.
  HostDirectory(int fd, std::string hostPath, bool isRoot, bool filling)
      : fd_(fd), hostPath_(std::move(hostPath)), filling_(filling) {
    if (!isRoot) {
      entries_.push_back({".", DT_DIR});
      entries_.push_back({"..", DT_DIR});
    }
    const auto& mounts = Mounts();
    const auto mount = mounts.find(hostPath_);
    if (mount != mounts.end() && !isRoot) filling_ = mount->second == MountKind::Filling;
    if (mount == mounts.end() || mount->second != MountKind::Virtual) Read();
  }
  ~HostDirectory() override { ::close(fd_); }

  size_t Count() const override { return entries_.size(); }
  const std::string& NameAt(size_t i) const override { return entries_[i].Name; }

  bool IsDirectoryAt(size_t i) const override {
    const unsigned char type = entries_[i].Type;
    if (type != DT_UNKNOWN) return type == DT_DIR;
    struct stat st;
    return HostStat(fd_, entries_[i].Name.c_str(), st) && S_ISDIR(st.st_mode);
  }

  bool Stat(size_t i, SearchRec& S) override {
    struct stat st;
    const std::string& name = entries_[i].Name;
    const bool dot = name == "." || name == "..";
    if (!HostStat(fd_, dot ? nullptr : name.c_str(), st)) return false;
    uint8_t attr = 0;
    if (S_ISDIR(st.st_mode)) attr |= Directory;
    else attr |= Archive;
    if ((st.st_mode & S_IWUSR) == 0) attr |= ReadOnly;
    if (!dot && name[0] == '.') attr |= Hidden;
    S.Attr = attr;
    S.Size = S_ISDIR(st.st_mode) ? 0 : static_cast<int64_t>(st.st_size);
    S.Time = PackHostTime(static_cast<int64_t>(st.st_mtim.tv_sec));
    S.Regular = S_ISREG(st.st_mode);
    return true;
  }

  std::unique_ptr<DirectoryHandle> OpenSub(size_t i) override {
    const std::string& name = entries_[i].Name;
    std::string path = hostPath_ == "/" ? "/" + name : hostPath_ + "/" + name;
    if (path.size() > HostPathMax) return nullptr;  // never cut: skipped whole
    const int fd = ::openat(fd_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return nullptr;
    return std::make_unique<HostDirectory>(fd, std::move(path), false, filling_);
  }

  int SetAttr(size_t i, uint8_t attr) override {
    struct stat st;
    const char* name = entries_[i].Name.c_str();
    if (!HostStat(fd_, name, st)) return DosErrorFromErrno(errno, false);
    if (S_ISLNK(st.st_mode)) return 0;  // a link has no permissions of its own
    mode_t mode = st.st_mode & 07777;
    mode = (attr & ReadOnly) ? (mode & ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH)) : (mode | S_IWUSR);
    if (mode == (st.st_mode & 07777)) return 0;
    if (::fchmodat(fd_, name, mode, 0) != 0) return DosErrorFromErrno(errno, true);
    return 0;
  }

  int Erase(size_t i) override {
    if (::unlinkat(fd_, entries_[i].Name.c_str(), 0) != 0) return DosErrorFromErrno(errno, true);
    return 0;
  }

  int ReadHead(size_t i, char* buf, int want, int& got) override {
    got = 0;
    const unsigned char type = entries_[i].Type;
    if (type != DT_REG && type != DT_UNKNOWN) return -1;
    const int fd = ::openat(fd_, entries_[i].Name.c_str(),
                            O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
      if (errno == ELOOP) return -1;  // a symbolic link: never followed
      return DosErrorFromErrno(errno, false);
    }
    // A type the directory read did not tell is made sure of before reading.
    struct stat st;
    if (type == DT_UNKNOWN && (!HostStat(fd, nullptr, st) || !S_ISREG(st.st_mode))) {
      ::close(fd);
      return -1;
    }
    while (got < want) {
      const ssize_t n = ::read(fd, buf + got, static_cast<size_t>(want - got));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        const int err = DosErrorFromErrno(errno, false);
        ::close(fd);
        return err;
      }
      if (n == 0) break;
      got += static_cast<int>(n);
    }
    ::close(fd);
    return 0;
  }

  FileId IdAt(size_t i) override {
    struct stat st;
    if (!HostStat(fd_, entries_[i].Name.c_str(), st)) return {};
    return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  }

 private:
  // Reads the directory and keeps its entries sorted.
  void Read() {
    // Scratch space, reused: a directory is read whole before the next one.
    static thread_local std::vector<char> buffer(64 * 1024);
    static thread_local std::string names;
    static thread_local std::vector<RawEntry> raw;
    names.clear();
    raw.clear();
    for (;;) {
      const long n = ::syscall(SYS_getdents64, fd_, buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      for (long pos = 0; pos < n;) {
        const char* record = buffer.data() + pos;
        unsigned short reclen;
        std::memcpy(&reclen, record + DirentReclen, sizeof reclen);
        pos += reclen;
        const auto type = static_cast<unsigned char>(record[DirentType]);
        const char* name = record + DirentName;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
        const size_t length = std::strlen(name);
        // A name holding "\" cannot be written as a DOS path.
        if (std::memchr(name, '\\', length) != nullptr) continue;
        raw.push_back({SortKey(name, length), static_cast<uint32_t>(names.size()), static_cast<uint16_t>(length), type});
        names.append(name, length);
      }
      // Room left for the longest entry: the read got the whole directory.
      if (filling_ && static_cast<size_t>(n) + MaxDirentSize <= buffer.size()) break;
    }
    std::sort(raw.begin(), raw.end(), LessNoCase{names.data()});
    entries_.reserve(entries_.size() + raw.size());
    for (const RawEntry& e : raw) entries_.push_back({std::string(names.data() + e.Offset, e.Length), e.Type});
  }

  int fd_;
  std::string hostPath_;
  bool filling_;
  std::vector<HostEntry> entries_;
};

class HostDrive : public Drive {
 public:
  explicit HostDrive(std::string root) : root_(std::move(root)) {}

  std::unique_ptr<DirectoryHandle> OpenRoot() override {
    const int fd = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    return std::make_unique<HostDirectory>(fd, root_, true, RootFillsWholeBuffer(fd));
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

 private:
  std::string root_;
};

}  // namespace

std::unique_ptr<Drive> MakeHostDrive(const std::string& hostRoot) { return std::make_unique<HostDrive>(hostRoot); }

uint64_t HostStatCalls() { return statCalls.load(std::memory_order_relaxed); }

}  // namespace delvo
