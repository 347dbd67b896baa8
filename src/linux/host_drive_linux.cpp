// Host directories as DOS drives: one directory read per open directory,
// entries sorted without regard to case, and a stat only for entries asked
// about; on a tree walk, threads read ahead of the walk in its own order.
#include "linux/host_drive_linux.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <vector>

#include "dos/ascii.h"
#include "dos/dos_error.h"
#include "dos/mask.h"
#include "dos/read_ahead_pool.h"
#include "linux/directory_chain_linux.h"
#include "linux/errno_linux.h"
#include "linux/file_identity_linux.h"
#include "linux/grow_array_linux.h"
#include "linux/host_time_linux.h"
#include "linux/unique_fd_linux.h"

namespace delvo {

namespace {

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

// One entry of a directory: a fixed record, its name in the directory's
// arena. 20 bytes, whatever the name.
#pragma pack(push, 4)
struct Record {
  // While the read sorts: the sort key (the first 8 bytes, case folded, big
  // end first). Then the size the lookup ahead found, or its error number.
  uint64_t Size;
  uint32_t Offset;  // of the name in the arena, where a NUL ends it
  // While the read sorts: for an entry that may be a directory, 1 + the
  // slot of the inode the read gave. Then the packed time the lookup ahead
  // found; or, once looked up when asked, 1 + the slot of the identity found.
  uint32_t Aux;
  uint16_t Length;
  unsigned char Type;  // DT_* from the directory read
  unsigned char Flags;
};
#pragma pack(pop)
static_assert(sizeof(Record) == 20);

// Record flags: what the lookup ahead found.
constexpr unsigned char AheadFound = 1;   // Size, Aux and the bits below hold its answer
constexpr unsigned char AheadGone = 2;    // the entry was gone
constexpr unsigned char AheadFailed = 4;  // it failed, Size holding the error number
constexpr unsigned char AheadDir = 8;
constexpr unsigned char AheadReadOnly = 16;
constexpr unsigned char AheadRegular = 32;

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
  bool operator()(const Record& a, const Record& b) const {
    if (a.Size != b.Size) return a.Size < b.Size;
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

struct Listing;

// The head of a plain file, read ahead for the detection (/K).
struct Head {
  uint32_t Entry = 0;
  int16_t Error = 0;  // what ReadHead answers
  uint8_t Got = 0;
  char Bytes[64];
};

// What one read of a directory gave: its entries sorted, and what could not
// be read, beside its descriptor and place (HeldDirectory). Shared between
// the walk and the readahead, whose place (AheadPlace) it carries.
struct Listing : AheadPlace<Listing>, HeldDirectory {
  // `device`: the one of the directory above, until the read tells.
  Listing(UniqueFd fd, dev_t device, FsKind kind, bool writing)
      : HeldDirectory(std::move(fd)), FsDevice(device), Kind(kind), Writing(writing) {}

  // The device of its file system and what kind that is, as the read found
  // them: set before the listing is shared, for those read below it.
  dev_t FsDevice;
  FsKind Kind;
  bool Writing;  // lookups record the birth time, and are made when asked
  GrowArray<char> Names;
  GrowArray<Record> Records;
  std::vector<Identity> Ids;  // of the entries looked up when asked
  // The inodes the read gave for the entries that may be directories (where
  // the kind of file system may change: see Classify), by entry in order.
  std::vector<uint32_t> DirEntries;
  std::vector<uint64_t> DirInos;
  std::vector<Head> Heads;  // by entry in order
  int ReadError = 0;
  std::vector<std::string> LeftOut;
  size_t EntryInUp = 0;  // once the walk holds it: its entry in the listing above

  const char* CName(size_t i) const { return Names.data() + Records[i].Offset; }
  std::string_view Name(size_t i) const { return {Names.data() + Records[i].Offset, Records[i].Length}; }
  bool IsDot(size_t i) const {
    const Record& r = Records[i];
    const char* n = CName(i);
    return n[0] == '.' && (r.Length == 1 || (r.Length == 2 && n[1] == '.'));
  }
  size_t Bytes() const {
    return Names.size() + Records.size() * sizeof(Record) + DirInos.size() * 12 + Heads.size() * sizeof(Head) +
           sizeof(Listing);
  }
  // The inode the read gave for entry i; 0 when not told.
  ino_t ReadIno(size_t i) const {
    auto it = std::lower_bound(DirEntries.begin(), DirEntries.end(), static_cast<uint32_t>(i));
    return it != DirEntries.end() && *it == i ? static_cast<ino_t>(DirInos[static_cast<size_t>(it - DirEntries.begin())]) : 0;
  }
};

using Ahead = AheadSlot<Listing>;

// Tells the kind of a listing's file system, once its own "." has been read
// (`self`, 0 when not seen): `expected` is the inode its parent's read gave
// for it, 0 for a drive's root. Asked only where the device may change: at a
// drive's root, and where a directory's own "." is not the inode that its
// parent's read gave for it (a mount point shows the directory it covers
// there). Elsewhere the parent's answer holds, and no lookup is made.
// The read's own "." also tells the directory's inode; its device is then
// the parent's, and a lookup of the descriptor makes both exact.
void Classify(Listing& d, ino_t self, ino_t expected) {
  if (expected != 0 && self == expected) {
    d.Device = d.FsDevice;
    d.Inode = self;
    d.Known = true;
    return;
  }
  struct stat st;
  if (::fstat(d.Fd.Get(), &st) != 0) {
    d.ReadError = DosErrorFromErrno(errno, false);
    return;
  }
  if (expected == 0 || st.st_dev != d.FsDevice) d.Kind = KindOf(d.Fd.Get(), st.st_dev);
  d.FsDevice = st.st_dev;
  d.Device = st.st_dev;
  d.Inode = st.st_ino;
  d.Known = d.Exact = true;
}

void AddName(Listing& d, const char* name, size_t length, unsigned char type, uint32_t inoSlot, uint64_t key) {
  d.Records.push_back({key, static_cast<uint32_t>(d.Names.size()), inoSlot, static_cast<uint16_t>(length), type, 0});
  d.Names.append(name, length);
  d.Names.push_back('\0');
}

// Reads the directory and keeps its entries sorted; a virtual one keeps none.
void ReadListing(Listing& d, bool isRoot, ino_t expected) {
  // Scratch space of this thread, reused: a directory is read whole before the next one.
  static thread_local std::vector<char> buffer(64 * 1024);
  if (!isRoot) {
    AddName(d, ".", 1, DT_DIR, 0, 0);
    AddName(d, "..", 2, DT_DIR, 0, 0);
  }
  const size_t first = d.Records.size();
  ino_t self = 0;
  bool classified = false;
  for (;;) {
    const long n = ::syscall(SYS_getdents64, d.Fd.Get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) d.ReadError = DosErrorFromErrno(errno, false);  // what was read until then is kept
    if (n <= 0) break;
    for (long pos = 0; pos < n;) {
      const char* record = buffer.data() + pos;
      unsigned short reclen;
      std::memcpy(&reclen, record + DirentReclen, sizeof reclen);
      pos += reclen;
      const auto type = static_cast<unsigned char>(record[DirentType]);
      const char* name = record + DirentName;
      uint64_t ino;
      std::memcpy(&ino, record, sizeof ino);
      if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) {
        if (name[1] == 0) self = static_cast<ino_t>(ino);
        continue;
      }
      const size_t length = std::strlen(name);
      // A name holding "\" cannot be written as a DOS path.
      if (std::memchr(name, '\\', length) != nullptr) {
        d.LeftOut.emplace_back(name, length);
        continue;
      }
      uint32_t inoSlot = 0;
      if (type == DT_DIR || type == DT_UNKNOWN) {
        d.DirInos.push_back(ino);
        inoSlot = static_cast<uint32_t>(d.DirInos.size());
      }
      AddName(d, name, length, type, inoSlot, SortKey(name, length));
    }
    if (!classified) {
      classified = true;
      Classify(d, self, expected);
      if (d.Kind == FsKind::Virtual) break;
    }
    // Room left for the longest entry: the read got the whole directory.
    if (d.Kind == FsKind::Filling && static_cast<size_t>(n) + MaxDirentSize <= buffer.size()) break;
  }
  if (!classified) Classify(d, self, expected);
  if (d.Kind == FsKind::Virtual) {
    d.Records.truncate(first);
    d.DirInos.clear();
    d.LeftOut.clear();
    d.ReadError = 0;
    return;
  }
  Record* begin = d.Records.data() + first;
  Record* end = d.Records.data() + d.Records.size();
  std::sort(begin, end, LessNoCase{d.Names.data()});
  std::vector<uint64_t> inos;
  inos.reserve(d.DirInos.size());
  d.DirEntries.reserve(d.DirInos.size());
  for (Record* r = begin; r != end; ++r) {
    r->Size = 0;
    if (r->Aux == 0) continue;
    d.DirEntries.push_back(static_cast<uint32_t>(r - d.Records.data()));
    inos.push_back(d.DirInos[r->Aux - 1]);
    r->Aux = 0;
  }
  d.DirInos = std::move(inos);
}

// Reads up to `want` bytes from the start of the plain file `name` in `dirFd`
// (`type` as the directory read told it): an error number, 0 on success, -1
// for anything but a plain file, which is never opened or read.
int ReadHeadAt(int dirFd, const char* name, unsigned char type, char* buf, int want, int& got) {
  got = 0;
  if (type != DT_REG && type != DT_UNKNOWN) return -1;
  const UniqueFd fd(::openat(dirFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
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

// Looks up the entries of a listing that the mask pass will look up, and
// with `heads` reads the head of each plain file among them, so that the
// walk finds them in memory. Nothing is changed and nothing opened for
// writing; only plain files are opened, never following a link.
// What the lookup ahead found for one entry: the record fields it sets.
struct Found {
  uint64_t Size;
  uint32_t Aux;
  unsigned char Flags;
};

Found FoundOf(const HostInfo& info) {
  unsigned char flags = AheadFound;
  if (S_ISDIR(info.Mode)) flags |= AheadDir;
  if ((info.Mode & S_IWUSR) == 0) flags |= AheadReadOnly;
  if (S_ISREG(info.Mode)) flags |= AheadRegular;
  return {S_ISDIR(info.Mode) ? 0 : static_cast<uint64_t>(info.Size), PackHostTime(info.MTime), flags};
}

// Looks up entry i of a listing as the mask pass would (see the Ahead* flags).
Found LookUp(const Listing& d, size_t i) {
  HostInfo info;
  if (!HostStat(d.Fd.Get(), d.IsDot(i) ? nullptr : d.CName(i), info, false)) {
    if (errno == ENOENT) return {0, 0, AheadGone};
    return {static_cast<uint64_t>(errno), 0, AheadFailed};
  }
  return FoundOf(info);
}

void Apply(Record& r, const Found& f) {
  r.Flags = f.Flags;
  r.Size = f.Size;
  r.Aux = f.Aux;
}

void LookAhead(Listing& d, std::string_view mask, bool heads) {
  for (size_t i = 0; i < d.Records.size(); ++i) {
    if (!MatchesMask(d.Name(i), mask)) continue;
    Record& r = d.Records[i];
    const bool dot = d.IsDot(i);
    HostInfo info;
    if (!HostStat(d.Fd.Get(), dot ? nullptr : d.CName(i), info, false)) {
      if (d.Writing) continue;
      if (errno == ENOENT) {
        r.Flags = AheadGone;
      } else {
        r.Flags = AheadFailed;
        r.Size = static_cast<uint64_t>(errno);
      }
      continue;
    }
    if (heads && S_ISREG(info.Mode) && !dot) {
      Head& h = d.Heads.emplace_back();
      h.Entry = static_cast<uint32_t>(i);
      int got = 0;
      h.Error = static_cast<int16_t>(ReadHeadAt(d.Fd.Get(), d.CName(i), r.Type, h.Bytes, sizeof h.Bytes, got));
      h.Got = static_cast<uint8_t>(got);
      // A run that changes the drive reads the head again when it asks,
      // and so does the walk when no descriptor was left for this one.
      if (d.Writing || h.Error == TooManyOpenFiles) d.Heads.pop_back();
    }
    // A run that changes the drive looks up again when it offers the entry:
    // the lookup ahead only brings the file's inode into memory.
    if (d.Writing) {
      r.Flags = 0;
      continue;
    }
    Apply(r, FoundOf(info));
  }
}

// Entries a chunk of lookups ahead holds; a directory of fewer than two
// chunks is looked up by the walk as it goes.
constexpr size_t LookupChunk = 1024;

// The subdirectory entries of a listing, which the walk will open in order.
void PlanSubs(Listing& d) {
  for (size_t i = 0; i < d.Records.size(); ++i) {
    if (d.Records[i].Type != DT_DIR || d.IsDot(i)) continue;
    Ahead& a = d.Subs.emplace_back();
    a.Entry = static_cast<uint32_t>(i);
  }
}

// The readahead's lock: held for a few hundred nanoseconds at a time, so a
// thread that finds it taken spins a little before it sleeps (the host's
// adaptive mutex); a sleep and a wake cost more than the work they guard.
class SpinningMutex {
 public:
  SpinningMutex() {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ADAPTIVE_NP);
    pthread_mutex_init(&mu_, &attr);
    pthread_mutexattr_destroy(&attr);
  }
  ~SpinningMutex() { pthread_mutex_destroy(&mu_); }
  SpinningMutex(const SpinningMutex&) = delete;
  SpinningMutex& operator=(const SpinningMutex&) = delete;
  void lock() { pthread_mutex_lock(&mu_); }
  void unlock() { pthread_mutex_unlock(&mu_); }

 private:
  pthread_mutex_t mu_;
};

// What the readahead pool asks of this host: its listings, its lock, and
// the lookups ahead of a large directory's entries in chunks.
struct LinuxAhead {
  using Listing = delvo::Listing;
  using Mutex = SpinningMutex;
  using Found = std::pair<size_t, delvo::Found>;

  static void PlanSubs(Listing& d) { delvo::PlanSubs(d); }
  static const char* SubName(const Listing& parent, size_t entry) { return parent.CName(entry); }
  static size_t Bytes(const Listing& d) { return d.Bytes(); }

  // A worker that finds no descriptor left gives up: the walk reads the
  // directory itself, and no error is kept.
  static std::shared_ptr<Listing> ReadSub(Listing& parent, size_t entry, const ReadAheadHint* hint, int& error) {
    UniqueFd fd = OpenDirectoryAt(parent.Fd.Get(), parent.CName(entry));
    if (!fd.Valid()) {
      error = OutOfDescriptors(errno) ? 0 : errno;
      return nullptr;
    }
    auto d = std::make_shared<Listing>(std::move(fd), parent.FsDevice, parent.Kind, parent.Writing);
    ReadListing(*d, false, parent.ReadIno(entry));
    if (hint != nullptr && !hint->Mask.empty()) LookAhead(*d, hint->Mask, hint->Heads);
    return d;
  }

  // Not for /K (the heads are read by the walk) nor for a run that changes
  // the drive (it looks each entry up as it offers it).
  static size_t LookupChunks(const Listing& d, const ReadAheadHint* hint) {
    if (hint->Mask.empty() || hint->Heads || d.Writing || d.Records.size() < 2 * LookupChunk) return 0;
    return (d.Records.size() + LookupChunk - 1) / LookupChunk;
  }

  // The entries of the chunk that match the mask, looked up.
  static void LookUpChunk(const Listing& d, size_t chunk, const ReadAheadHint& hint, std::vector<Found>& found) {
    const size_t begin = chunk * LookupChunk;
    const size_t end = std::min(begin + LookupChunk, d.Records.size());
    if (ReadAheadWorkerHook() && begin < end) ReadAheadWorkerHook()(d.CName(begin));
    for (size_t i = begin; i < end; ++i) {
      if (MatchesMask(d.Name(i), hint.Mask)) found.emplace_back(i, LookUp(d, i));
    }
  }

  static void Apply(Listing& d, const Found& f) { delvo::Apply(d.Records[f.first], f.second); }

  // The workers take no signal: a signal meant for the walk (Ctrl-C while
  // it waits for a key) must interrupt the walk's thread. The descriptor
  // table is grown first (see ReserveDescriptors).
  static void StartThreads(const std::function<void()>& make) {
    ReserveDescriptors();
    sigset_t all;
    sigset_t old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    make();
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
  }

  static void NameWorker() { pthread_setname_np(pthread_self(), "delvo-readahead"); }

  static void CloseHandle(Listing& d) { d.Fd.Reset(); }

  // Grows the process's table of descriptors to hold what the readahead may
  // keep open (a descriptor for each directory held), while the process has
  // one thread: the kernel grows the table of a process of many threads only
  // after a grace period, milliseconds each time, on the walk's thread.
  static void ReserveDescriptors() {
    for (const int high : {1023, 511, 255}) {
      const int fd = ::fcntl(0, F_DUPFD_CLOEXEC, high);
      if (fd >= 0) {
        ::close(fd);
        return;
      }
    }
  }
};

using ReadAhead = ReadAheadPool<LinuxAhead>;

// What the readahead says of the descriptors of the walk's directories.
class AheadGate final : public DescriptorGate {
 public:
  explicit AheadGate(std::shared_ptr<ReadAhead> ahead) : ahead_(std::move(ahead)) {}
  bool MayCloseForAWhile(HeldDirectory& d) override { return ahead_->CloseForAWhile(static_cast<Listing&>(d)); }
  void Reopened(HeldDirectory& d) override { ahead_->HandleReopened(static_cast<Listing&>(d)); }
  bool MayCloseNow(HeldDirectory& d) override { return ahead_->CloseHandleOf(static_cast<Listing&>(d)); }

 private:
  std::shared_ptr<ReadAhead> ahead_;
};

class HostDirectory final : public DirectoryHandle {
  static constexpr size_t NamePrefetch = 8;

 public:
  // A directory the walk holds: read already (`read`), or opened and to be
  // read when first asked about, so that one only opened to tell that it is
  // there (the start directory's check) is never read. `up` and `entry`
  // name its entry (a drive's root has none); `expected` is the inode that
  // the read of `up` gave for it.
  HostDirectory(std::shared_ptr<Listing> d, std::shared_ptr<ReadAhead> ahead, std::shared_ptr<DirectoryChain> chain,
                const std::shared_ptr<Listing>& up, size_t entry, bool read, ino_t expected = 0)
      : d_(std::move(d)), ahead_(std::move(ahead)), chain_(std::move(chain)), expected_(expected), unread_(!read) {
    d_->EntryInUp = entry;
    chain_->Hold(d_, up, up == nullptr ? nullptr : up->CName(entry));
  }
  ~HostDirectory() override {
    const bool closing = chain_->Release(*d_);
    if (ahead_ == nullptr) {
      if (closing) d_->Fd.Reset();
    } else if (closing) {
      ahead_->Retire(d_);
    } else {
      ahead_->Abandon(d_);
    }
  }
  HostDirectory(const HostDirectory&) = delete;
  HostDirectory& operator=(const HostDirectory&) = delete;

  size_t Count() const override {
    Ensure();
    return d_->Records.size();
  }
  std::string_view NameAt(size_t i) const override {
    Ensure();
    // Names are asked for in entry order, which is sorted order, while the
    // arena holds them in the order read: the name a few entries on is
    // fetched into the cache meanwhile, so that a large directory does not
    // wait on memory for each name in turn.
    if (i + NamePrefetch < d_->Records.size()) __builtin_prefetch(d_->CName(i + NamePrefetch));
    return d_->Name(i);
  }

  bool IsDirectoryAt(size_t i) const override {
    Ensure();
    const unsigned char type = d_->Records[i].Type;
    if (type != DT_UNKNOWN) return type == DT_DIR;
    HostInfo info;
    return Here() && HostStat(d_->Fd.Get(), d_->CName(i), info, false) && S_ISDIR(info.Mode);
  }

  bool Stat(size_t i, SearchRec& S) override {
    Ensure();
    if (!d_->Lookups.empty()) TakeLookups(i);
    Record& r = d_->Records[i];
    const bool dot = d_->IsDot(i);
    const bool hidden = !dot && d_->CName(i)[0] == '.';
    // A run that changes the drive looks each entry up when it is offered,
    // so that what is listed and erased is the file as it is then.
    if (!d_->Writing && r.Flags != 0) {
      if ((r.Flags & AheadFound) == 0) {
        if ((r.Flags & AheadFailed) != 0 && d_->ReadError == 0) {
          d_->ReadError = DosErrorFromErrno(static_cast<int>(r.Size), false);
        }
        return false;
      }
      const bool isDir = (r.Flags & AheadDir) != 0;
      S.Attr = static_cast<uint8_t>((isDir ? Directory : Archive) | ((r.Flags & AheadReadOnly) ? ReadOnly : 0) |
                                    (hidden ? Hidden : 0));
      S.Size = static_cast<int64_t>(r.Size);
      S.Time = r.Aux;
      S.Regular = (r.Flags & AheadRegular) != 0;
      return true;
    }
    HostInfo info;
    if (!Here()) return false;
    if (!HostStat(d_->Fd.Get(), dot ? nullptr : d_->CName(i), info, d_->Writing)) {
      // An entry gone since the read is no loss; any other failure hides it.
      if (errno != ENOENT && d_->ReadError == 0) d_->ReadError = DosErrorFromErrno(errno, false);
      return false;
    }
    {
      if (r.Aux == 0) {
        d_->Ids.push_back(info.Id);
        r.Aux = static_cast<uint32_t>(d_->Ids.size());
      } else {
        d_->Ids[r.Aux - 1] = info.Id;
      }
    }
    uint8_t attr = 0;
    if (S_ISDIR(info.Mode)) attr |= Directory;
    else attr |= Archive;
    if ((info.Mode & S_IWUSR) == 0) attr |= ReadOnly;
    if (hidden) attr |= Hidden;
    S.Attr = attr;
    S.Size = S_ISDIR(info.Mode) ? 0 : info.Size;
    S.Time = PackHostTime(info.MTime);
    S.Regular = S_ISREG(info.Mode);
    return true;
  }

  std::unique_ptr<DirectoryHandle> OpenSub(size_t i) override {
    Ensure();
    openError_ = 0;
    if (!Here()) return nullptr;
    std::shared_ptr<Listing> sub = ahead_ != nullptr ? ahead_->Take(*d_, i) : nullptr;
    // What was read ahead is taken only while this directory's entry of
    // that name is still that very directory, as an open by name would
    // find it now; else it is dropped, with all read ahead below it.
    if (sub != nullptr && !StillNamed(*sub, i)) {
      ahead_->Abandon(sub);
      sub.reset();
    }
    if (sub != nullptr) return std::make_unique<HostDirectory>(std::move(sub), ahead_, chain_, d_, i, true);
    // Opened relative to this directory: no path is made, so every depth is reached.
    UniqueFd fd = OpenDirectoryAt(d_->Fd.Get(), d_->CName(i));
    if (!fd.Valid() && OutOfDescriptors(errno) && chain_->Shed(d_.get())) fd = OpenDirectoryAt(d_->Fd.Get(), d_->CName(i));
    if (!fd.Valid()) {
      openError_ = OpenFailure(errno);
      return nullptr;
    }
    sub = std::make_shared<Listing>(std::move(fd), d_->FsDevice, d_->Kind, d_->Writing);
    return std::make_unique<HostDirectory>(std::move(sub), ahead_, chain_, d_, i, false, d_->ReadIno(i));
  }

  int Erase(size_t i) override {
    Ensure();
    const Identity* id = Looked(i);
    if (id == nullptr || !Here()) return EntryChanged;
    // The directory is checked first: still the entry of its name in the
    // directory above, so that nothing is erased from one moved away
    // (out of the drive) since the walk entered it.
    if (const int place = chain_->CheckPlace(*d_); place != 0) return place == DirectoryMoved ? EntryChanged : place;
    // Unlinking needs no write permission on the file: a read-only file is
    // erased as it is, and a failed erase leaves it untouched. The identity
    // is checked right before the name goes (the host has no erase by
    // descriptor): a file or link put in its place is left alone.
    HostInfo info;
    if (!HostStat(d_->Fd.Get(), d_->CName(i), info, d_->Writing)) {
      return errno == ENOENT ? EntryChanged : DosErrorFromErrno(errno, true);
    }
    if (!SameFile(info.Id, *id)) return EntryChanged;
    if (::unlinkat(d_->Fd.Get(), d_->CName(i), 0) != 0) return DosErrorFromErrno(errno, true);
    return 0;
  }

  int ReadHead(size_t i, char* buf, int want, int& got) override {
    Ensure();
    const std::vector<Head>& heads = d_->Heads;
    auto it = std::lower_bound(heads.begin(), heads.end(), static_cast<uint32_t>(i),
                               [](const Head& h, uint32_t e) { return h.Entry < e; });
    if (it != heads.end() && it->Entry == i && want <= static_cast<int>(sizeof it->Bytes)) {
      got = std::min<int>(want, it->Got);
      std::memcpy(buf, it->Bytes, static_cast<size_t>(got));
      return it->Error;
    }
    got = 0;
    if (!Here()) return d_->ReadError;
    const int err = ReadHeadAt(d_->Fd.Get(), d_->CName(i), d_->Records[i].Type, buf, want, got);
    if (err != TooManyOpenFiles || !chain_->Shed(d_.get())) return err;
    return ReadHeadAt(d_->Fd.Get(), d_->CName(i), d_->Records[i].Type, buf, want, got);
  }

  FileId IdAt(size_t i) override {
    Ensure();
    HostInfo info;
    if (const Identity* id = Looked(i)) info.Id = *id;
    else if (!Here() || !HostStat(d_->Fd.Get(), d_->CName(i), info, false)) return {};
    return {static_cast<uint64_t>(info.Id.Device), static_cast<uint64_t>(info.Id.Inode)};
  }

  int OpenError() const override { return openError_; }
  int ReadError() const override {
    Ensure();
    return d_->ReadError;
  }
  const std::vector<std::string>& LeftOut() const override {
    Ensure();
    return d_->LeftOut;
  }

 private:
  void Ensure() const {
    if (!unread_) return;
    unread_ = false;
    if (!Here()) return;
    const bool isRoot = d_->Up == nullptr;
    ReadListing(*d_, isRoot, expected_);
    if (ahead_ != nullptr) {
      if (isRoot) ahead_->PlanRoot(d_);
      else ahead_->PlanRead(static_cast<const Listing&>(*d_->Up), d_->EntryInUp, d_);
    }
  }

  // Makes sure this directory's descriptor is open: it may have been closed
  // for others while the walk was below it. One that is no longer what was
  // read is not read again: its read error says it is gone.
  bool Here() const {
    if (d_->Fd.Valid()) return true;
    const int err = chain_->Open(*d_);
    if (err == 0) return true;
    if (d_->ReadError == 0) d_->ReadError = err == DirectoryMoved ? PathNotFound : err;
    return false;
  }

  // Whether entry i of this directory still names `sub`, read ahead.
  bool StillNamed(Listing& sub, size_t i) const {
    HostInfo now;
    if (!HostStat(d_->Fd.Get(), d_->CName(i), now, false) || !DirectoryChain::IsAt(sub, now)) return false;
    sub.Device = now.Id.Device;
    sub.Inode = now.Id.Inode;
    sub.Known = sub.Exact = true;
    return true;
  }

  // Makes the lookups ahead of entry i's chunk the walk's: done, or to be
  // made as the walk goes.
  void TakeLookups(size_t i) {
    const size_t chunk = i / LookupChunk;
    if (lookupsTaken_.empty()) lookupsTaken_.assign(d_->Lookups.size(), false);
    if (lookupsTaken_[chunk]) return;
    lookupsTaken_[chunk] = true;
    ahead_->TakeLookups(*d_, chunk);
  }

  // The file that Stat found for entry i, the only one Erase may change;
  // null when it was not looked up when asked (a lookup ahead is made only
  // where the run changes nothing).
  const Identity* Looked(size_t i) const {
    const Record& r = d_->Records[i];
    return r.Flags == 0 && r.Aux != 0 ? &d_->Ids[r.Aux - 1] : nullptr;
  }

  std::shared_ptr<Listing> d_;
  std::shared_ptr<ReadAhead> ahead_;  // null: one thread reads
  std::shared_ptr<DirectoryChain> chain_;
  ino_t expected_ = 0;  // until the directory is read
  mutable bool unread_ = false;
  int openError_ = 0;
  std::vector<bool> lookupsTaken_;  // by chunk of lookups ahead
};

class HostDrive final : public Drive {
 public:
  explicit HostDrive(std::string root)
      : root_(std::move(root)), threads_(ReadThreads()), chain_(std::make_shared<DirectoryChain>()) {}

  std::unique_ptr<DirectoryHandle> OpenRoot() override {
    // The descriptors there are for the walk and the readahead, counted
    // before the walk holds any.
    if (ahead_ == nullptr) chain_->Plan(hinted_ ? threads_ - 1 : 0, heads_);
    UniqueFd fd(::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.Valid()) {
      rootError_ = DosErrorFromErrno(errno, false);
      return nullptr;
    }
    rootError_ = 0;
    // Where no descriptor is left for reading ahead, the walk reads alone,
    // as on one thread.
    if (hinted_ && ahead_ == nullptr && chain_->ReadAheadDescriptors() >= MinReadAhead) {
      ahead_ = std::make_shared<ReadAhead>(threads_ - 1, std::min(chain_->ReadAheadDescriptors(), MaxReadAhead));
      ahead_->Expect(mask_, heads_);
      chain_->SetGate(std::make_unique<AheadGate>(ahead_));
    }
    auto d = std::make_shared<Listing>(std::move(fd), 0, FsKind::Other, writing_);
    return std::make_unique<HostDirectory>(std::move(d), ahead_, chain_, nullptr, 0, false);
  }

  int RootError() const override { return rootError_; }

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

  void SettleReadAhead() {
    if (ahead_ != nullptr) ahead_->Settle();
  }

  // The threads start with the first walk of this drive, so that a table of
  // many drives has threads only for those walked.
  void ExpectTreeWalk(std::string_view mask, bool heads) override {
    if (threads_ <= 1) return;
    hinted_ = true;
    mask_ = mask;
    heads_ = heads;
    if (ahead_ != nullptr) ahead_->Expect(mask_, heads_);
  }

 private:
  // Listings read ahead and not yet taken: fewer than this is no readahead
  // worth its threads; more than this is more than the pool would hold.
  static constexpr size_t MinReadAhead = 2;
  static constexpr size_t MaxReadAhead = 256;

  std::string root_;
  unsigned threads_;
  bool writing_ = false;
  int rootError_ = 0;  // why the last OpenRoot answered null
  bool hinted_ = false;  // a tree walk is expected
  std::string mask_;
  bool heads_ = false;
  // Shared with the open directories, so that the last of them or the drive
  // stops and joins the threads.
  std::shared_ptr<ReadAhead> ahead_;
  std::shared_ptr<DirectoryChain> chain_;
};

}  // namespace

std::unique_ptr<Drive> MakeHostDrive(const std::string& hostRoot) { return std::make_unique<HostDrive>(hostRoot); }

void SettleReadAhead(Drive& drive) {
  if (auto* host = dynamic_cast<HostDrive*>(&drive)) host->SettleReadAhead();
}

void SetReadAheadWorkerHook(std::function<void(const char* name)> hook) { ReadAheadWorkerHook() = std::move(hook); }

}  // namespace delvo
