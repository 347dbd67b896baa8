// The latency file system: a FUSE passthrough that mirrors a host directory
// and waits a set delay on every request it answers, as a disk behind a
// network does, so that the benchmark can time tree walks on a far-away disk.
//
//   delvo_bench_latencyfs [--delay-us N] [--no-types] [--entry-timeout S]
//                         [--attr-timeout S] [--threads N] [--stats FILE]
//                         [--die-with-parent] [--debug] SOURCE MOUNTPOINT
//
// It runs in the foreground until the mount goes (fusermount3 -u MOUNTPOINT)
// or it gets SIGTERM, SIGINT or SIGHUP, and then unmounts. Defaults: 1000 us
// per request, entry types passed through, entry and attribute timeouts of
// 0 s, up to 256 requests served at once.
//
// What it models, and so what the kernel is not allowed to hide:
// - every request waits the delay, counted from when it is taken up, before
//   it is answered: lookup, getattr, readlink, opendir, readdir, releasedir,
//   open, read, flush (each close), release, statfs, getxattr, listxattr,
//   unlink, rmdir (forgets have no answer and wait nothing);
// - directory reads give names and types only (no READDIRPLUS), so each stat
//   of an entry is a lookup of its own, as on NFS without READDIRPLUS; with
//   --no-types every entry comes as DT_UNKNOWN, as some FUSE file systems,
//   such NFS mounts and XFS without ftype give them;
// - names and attributes are kept by the kernel only for the timeouts: by
//   default 0, so that every stat and every name looked up goes to the
//   server, as on a share mounted without attribute caching (actimeo=0);
//   about 1 s is more like a share's attribute cache. A name that is not
//   there is never kept;
// - directory contents are never cached by the kernel (no FOPEN_CACHE_DIR),
//   and a file's cached pages are dropped at each open (no keep_cache).
//
// Files are served read-only; unlink and rmdir are the only changes, which
// is all an erase needs. SOURCE should be one file system: the inode numbers
// shown are the host's own.
#define FUSE_USE_VERSION FUSE_MAKE_VERSION(3, 12)
#include <fuse_lowlevel.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace {

struct Options {
  long delayNs = 1000 * 1000;
  bool types = true;
  double entryTimeout = 0.0;
  double attrTimeout = 0.0;
  unsigned threads = 256;
  const char* stats = nullptr;
  bool dieWithParent = false;
  bool debug = false;
  const char* source = nullptr;
  const char* mountpoint = nullptr;
};

Options opts;

// One node the kernel knows, held open by an O_PATH descriptor.
struct Inode {
  int Fd = -1;
  dev_t Dev = 0;
  ino_t Ino = 0;
  mode_t Type = 0;
  uint64_t Lookups = 0;  // under tableLock
};

Inode root;
std::mutex tableLock;
std::map<std::pair<dev_t, ino_t>, Inode*> table;

// The requests, for the statistics written at the end.
enum Op {
  Lookup, Getattr, Readlink, Opendir, Readdir, Releasedir, Open, Read, Flush, Release, Statfs, Getxattr,
  Listxattr, Unlink, Rmdir, Forget, OpCount
};
const char* const OpNames[OpCount] = {"lookup", "getattr", "readlink", "opendir", "readdir",
                                      "releasedir", "open", "read", "flush", "release",
                                      "statfs", "getxattr", "listxattr", "unlink", "rmdir", "forget"};
std::atomic<uint64_t> counts[OpCount];
std::atomic<int> inFlight{0};
std::atomic<int> peakInFlight{0};

// Held for the life of one request: counts it and waits the delay, counted
// from its start, so the work behind it does not add to the wait.
class Request {
 public:
  explicit Request(Op op) {
    counts[op].fetch_add(1, std::memory_order_relaxed);
    const int now = inFlight.fetch_add(1, std::memory_order_relaxed) + 1;
    int peak = peakInFlight.load(std::memory_order_relaxed);
    while (now > peak && !peakInFlight.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
    if (opts.delayNs <= 0) return;
    timespec until;
    clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_nsec += opts.delayNs;
    until.tv_sec += until.tv_nsec / 1000000000L;
    until.tv_nsec %= 1000000000L;
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
  }
  ~Request() { inFlight.fetch_sub(1, std::memory_order_relaxed); }
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;
};

Inode& Node(fuse_ino_t ino) { return ino == FUSE_ROOT_ID ? root : *reinterpret_cast<Inode*>(ino); }

std::string ProcPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

bool StatFd(int fd, struct stat& st) { return fstatat(fd, "", &st, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW) == 0; }

void Drop(Inode* node, uint64_t n) {
  if (node == &root) return;
  std::lock_guard<std::mutex> lock(tableLock);
  node->Lookups -= n < node->Lookups ? n : node->Lookups;
  if (node->Lookups != 0) return;
  table.erase({node->Dev, node->Ino});
  close(node->Fd);
  delete node;
}

void DoInit(void*, fuse_conn_info* conn) {
  // Each stat of an entry is a request of its own, and data is read as asked.
  conn->want &= ~(FUSE_CAP_READDIRPLUS | FUSE_CAP_READDIRPLUS_AUTO | FUSE_CAP_AUTO_INVAL_DATA);
  // Lookups and reads in one directory are served side by side.
  if (conn->capable & FUSE_CAP_PARALLEL_DIROPS) conn->want |= FUSE_CAP_PARALLEL_DIROPS;
}

void DoLookup(fuse_req_t req, fuse_ino_t parent, const char* name) {
  Request r(Lookup);
  const int fd = openat(Node(parent).Fd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    fuse_reply_err(req, errno);
    return;
  }
  fuse_entry_param e;
  std::memset(&e, 0, sizeof e);
  if (!StatFd(fd, e.attr)) {
    const int err = errno;
    close(fd);
    fuse_reply_err(req, err);
    return;
  }
  Inode* node;
  {
    std::lock_guard<std::mutex> lock(tableLock);
    auto it = table.find({e.attr.st_dev, e.attr.st_ino});
    if (it != table.end()) {
      node = it->second;
      ++node->Lookups;
      close(fd);
    } else {
      node = new Inode{fd, e.attr.st_dev, e.attr.st_ino, static_cast<mode_t>(e.attr.st_mode & S_IFMT), 1};
      table.emplace(std::make_pair(node->Dev, node->Ino), node);
    }
  }
  e.ino = reinterpret_cast<fuse_ino_t>(node);
  e.attr_timeout = opts.attrTimeout;
  e.entry_timeout = opts.entryTimeout;
  // An interrupted request's answer is thrown away: the kernel did not count the lookup.
  if (fuse_reply_entry(req, &e) == -ENOENT) Drop(node, 1);
}

void DoForget(fuse_req_t req, fuse_ino_t ino, uint64_t n) {
  counts[Forget].fetch_add(1, std::memory_order_relaxed);
  Drop(&Node(ino), n);
  fuse_reply_none(req);
}

void DoForgetMulti(fuse_req_t req, size_t count, fuse_forget_data* forgets) {
  counts[Forget].fetch_add(count, std::memory_order_relaxed);
  for (size_t i = 0; i < count; ++i) Drop(&Node(forgets[i].ino), forgets[i].nlookup);
  fuse_reply_none(req);
}

void DoGetattr(fuse_req_t req, fuse_ino_t ino, fuse_file_info*) {
  Request r(Getattr);
  struct stat st;
  if (!StatFd(Node(ino).Fd, st)) fuse_reply_err(req, errno);
  else fuse_reply_attr(req, &st, opts.attrTimeout);
}

void DoReadlink(fuse_req_t req, fuse_ino_t ino) {
  Request r(Readlink);
  char buf[PATH_MAX + 1];
  const ssize_t n = readlinkat(Node(ino).Fd, "", buf, sizeof buf - 1);
  if (n < 0) {
    fuse_reply_err(req, errno);
    return;
  }
  buf[n] = '\0';
  fuse_reply_readlink(req, buf);
}

// An open directory: the host stream and where the kernel is in it.
struct DirHandle {
  std::mutex Lock;
  DIR* Stream = nullptr;
  off_t Offset = 0;
  dirent* Pending = nullptr;  // read from the host, not yet sent
};

void DoOpendir(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
  Request r(Opendir);
  const int fd = openat(Node(ino).Fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* stream = fd < 0 ? nullptr : fdopendir(fd);
  if (stream == nullptr) {
    const int err = errno;
    if (fd >= 0) close(fd);
    fuse_reply_err(req, err);
    return;
  }
  auto* h = new DirHandle;
  h->Stream = stream;
  fi->fh = reinterpret_cast<uint64_t>(h);
  fi->cache_readdir = 0;
  fi->keep_cache = 0;
  if (fuse_reply_open(req, fi) == -ENOENT) {
    closedir(stream);
    delete h;
  }
}

void DoReaddir(fuse_req_t req, fuse_ino_t, size_t size, off_t off, fuse_file_info* fi) {
  Request r(Readdir);
  auto* h = reinterpret_cast<DirHandle*>(fi->fh);
  std::lock_guard<std::mutex> lock(h->Lock);
  if (off != h->Offset) {
    seekdir(h->Stream, off);
    h->Pending = nullptr;
    h->Offset = off;
  }
  std::vector<char> buf(size);
  size_t used = 0;
  for (;;) {
    if (h->Pending == nullptr) {
      errno = 0;
      h->Pending = readdir(h->Stream);
      if (h->Pending == nullptr) {
        if (errno != 0 && used == 0) {
          fuse_reply_err(req, errno);
          return;
        }
        break;
      }
    }
    struct stat st;
    std::memset(&st, 0, sizeof st);
    st.st_ino = h->Pending->d_ino;
    // The type travels in the mode's format bits; none is DT_UNKNOWN.
    if (opts.types) st.st_mode = DTTOIF(h->Pending->d_type);
    const off_t next = h->Pending->d_off;
    const size_t len = fuse_add_direntry(req, buf.data() + used, size - used, h->Pending->d_name, &st, next);
    if (len > size - used) break;  // kept for the next read
    used += len;
    h->Pending = nullptr;
    h->Offset = next;
  }
  fuse_reply_buf(req, buf.data(), used);
}

void DoReleasedir(fuse_req_t req, fuse_ino_t, fuse_file_info* fi) {
  Request r(Releasedir);
  auto* h = reinterpret_cast<DirHandle*>(fi->fh);
  closedir(h->Stream);
  delete h;
  fuse_reply_err(req, 0);
}

void DoOpen(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
  Request r(Open);
  if ((fi->flags & O_ACCMODE) != O_RDONLY || (fi->flags & O_TRUNC) != 0) {
    fuse_reply_err(req, EROFS);
    return;
  }
  const int fd = open(ProcPath(Node(ino).Fd).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    fuse_reply_err(req, errno);
    return;
  }
  fi->fh = static_cast<uint64_t>(fd);
  fi->keep_cache = 0;
  fi->direct_io = 0;
  if (fuse_reply_open(req, fi) == -ENOENT) close(fd);
}

void DoRead(fuse_req_t req, fuse_ino_t, size_t size, off_t off, fuse_file_info* fi) {
  Request r(Read);
  std::vector<char> buf(size);
  const ssize_t n = pread(static_cast<int>(fi->fh), buf.data(), size, off);
  if (n < 0) fuse_reply_err(req, errno);
  else fuse_reply_buf(req, buf.data(), static_cast<size_t>(n));
}

void DoFlush(fuse_req_t req, fuse_ino_t, fuse_file_info*) {
  Request r(Flush);
  fuse_reply_err(req, 0);
}

void DoRelease(fuse_req_t req, fuse_ino_t, fuse_file_info* fi) {
  Request r(Release);
  close(static_cast<int>(fi->fh));
  fuse_reply_err(req, 0);
}

void DoStatfs(fuse_req_t req, fuse_ino_t) {
  Request r(Statfs);
  struct statvfs sv;
  if (fstatvfs(root.Fd, &sv) != 0) fuse_reply_err(req, errno);
  else fuse_reply_statfs(req, &sv);
}

// Extended attributes through the descriptor's /proc link, which a symbolic
// link cannot take (it would be followed): links answer that they have none.
void DoGetxattr(fuse_req_t req, fuse_ino_t ino, const char* name, size_t size) {
  Request r(Getxattr);
  const Inode& node = Node(ino);
  if (node.Type == S_IFLNK) {
    fuse_reply_err(req, ENODATA);
    return;
  }
  std::vector<char> buf(size);
  const ssize_t n = getxattr(ProcPath(node.Fd).c_str(), name, size == 0 ? nullptr : buf.data(), size);
  if (n < 0) fuse_reply_err(req, errno);
  else if (size == 0) fuse_reply_xattr(req, static_cast<size_t>(n));
  else fuse_reply_buf(req, buf.data(), static_cast<size_t>(n));
}

void DoListxattr(fuse_req_t req, fuse_ino_t ino, size_t size) {
  Request r(Listxattr);
  const Inode& node = Node(ino);
  if (node.Type == S_IFLNK) {
    if (size == 0) fuse_reply_xattr(req, 0);
    else fuse_reply_buf(req, nullptr, 0);
    return;
  }
  std::vector<char> buf(size);
  const ssize_t n = listxattr(ProcPath(node.Fd).c_str(), size == 0 ? nullptr : buf.data(), size);
  if (n < 0) fuse_reply_err(req, errno);
  else if (size == 0) fuse_reply_xattr(req, static_cast<size_t>(n));
  else fuse_reply_buf(req, buf.data(), static_cast<size_t>(n));
}

void DoUnlink(fuse_req_t req, fuse_ino_t parent, const char* name) {
  Request r(Unlink);
  fuse_reply_err(req, unlinkat(Node(parent).Fd, name, 0) == 0 ? 0 : errno);
}

void DoRmdir(fuse_req_t req, fuse_ino_t parent, const char* name) {
  Request r(Rmdir);
  fuse_reply_err(req, unlinkat(Node(parent).Fd, name, AT_REMOVEDIR) == 0 ? 0 : errno);
}

void WriteStats() {
  if (opts.stats == nullptr) return;
  FILE* f = std::fopen(opts.stats, "w");
  if (f == nullptr) {
    std::perror(opts.stats);
    return;
  }
  uint64_t total = 0;
  for (int op = 0; op < OpCount; ++op) {
    const uint64_t n = counts[op].load();
    std::fprintf(f, "%s %" PRIu64 "\n", OpNames[op], n);
    if (op != Forget) total += n;
  }
  std::fprintf(f, "requests %" PRIu64 "\npeak_in_flight %d\n", total, peakInFlight.load());
  std::fclose(f);
}

[[noreturn]] void Usage() {
  std::fprintf(stderr,
               "usage: delvo_bench_latencyfs [--delay-us N] [--no-types] [--entry-timeout S] [--attr-timeout S]\n"
               "                             [--threads N] [--stats FILE] [--die-with-parent] [--debug]\n"
               "                             SOURCE MOUNTPOINT\n");
  std::exit(2);
}

double Number(const char* text) {
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(text, &end);
  if (errno != 0 || end == text || *end != '\0' || v < 0) Usage();
  return v;
}

void ParseArgs(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) Usage();
      return argv[++i];
    };
    if (a == "--delay-us") opts.delayNs = static_cast<long>(Number(value()) * 1000);
    else if (a == "--no-types") opts.types = false;
    else if (a == "--entry-timeout") opts.entryTimeout = Number(value());
    else if (a == "--attr-timeout") opts.attrTimeout = Number(value());
    else if (a == "--threads") opts.threads = static_cast<unsigned>(Number(value()));
    else if (a == "--stats") opts.stats = value();
    else if (a == "--die-with-parent") opts.dieWithParent = true;
    else if (a == "--debug") opts.debug = true;
    else if (!a.empty() && a[0] == '-') Usage();
    else if (opts.source == nullptr) opts.source = argv[i];
    else if (opts.mountpoint == nullptr) opts.mountpoint = argv[i];
    else Usage();
  }
  if (opts.mountpoint == nullptr || opts.threads == 0) Usage();
}

}  // namespace

int main(int argc, char** argv) {
  ParseArgs(argc, argv);
  if (opts.dieWithParent) {
    // The mount goes with the program that made it, however that one ends.
    const pid_t parent = getppid();
    if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != parent) return 1;
  }
  // The delay as set, not rounded up by the kernel's default timer slack of 50 us.
  prctl(PR_SET_TIMERSLACK, 1000UL);

  root.Fd = open(opts.source, O_PATH | O_DIRECTORY | O_CLOEXEC);
  struct stat st;
  if (root.Fd < 0 || !StatFd(root.Fd, st)) {
    std::perror(opts.source);
    return 1;
  }
  root.Dev = st.st_dev;
  root.Ino = st.st_ino;
  root.Type = S_IFDIR;

  fuse_lowlevel_ops ops;
  std::memset(&ops, 0, sizeof ops);
  ops.init = DoInit;
  ops.lookup = DoLookup;
  ops.forget = DoForget;
  ops.forget_multi = DoForgetMulti;
  ops.getattr = DoGetattr;
  ops.readlink = DoReadlink;
  ops.opendir = DoOpendir;
  ops.readdir = DoReaddir;
  ops.releasedir = DoReleasedir;
  ops.open = DoOpen;
  ops.read = DoRead;
  ops.flush = DoFlush;
  ops.release = DoRelease;
  ops.statfs = DoStatfs;
  ops.getxattr = DoGetxattr;
  ops.listxattr = DoListxattr;
  ops.unlink = DoUnlink;
  ops.rmdir = DoRmdir;

  // The kernel checks permissions as for a local disk; the daemon runs as root.
  const std::string mountOpts = std::string("default_permissions,fsname=delvo-latency:") + opts.source +
                                ",subtype=delvo_latency";
  std::vector<const char*> fargs = {argv[0], "-o", mountOpts.c_str()};
  if (opts.debug) fargs.push_back("-d");
  fuse_args args = FUSE_ARGS_INIT(static_cast<int>(fargs.size()), const_cast<char**>(fargs.data()));
  fuse_session* se = fuse_session_new(&args, &ops, sizeof ops, nullptr);
  if (se == nullptr) return 1;
  int status = 1;
  if (fuse_set_signal_handlers(se) == 0) {
    if (fuse_session_mount(se, opts.mountpoint) == 0) {
      fuse_loop_config* cfg = fuse_loop_cfg_create();
      fuse_loop_cfg_set_max_threads(cfg, opts.threads);
      fuse_loop_cfg_set_clone_fd(cfg, 1);
      status = fuse_session_loop_mt(se, cfg) < 0 ? 1 : 0;
      fuse_loop_cfg_destroy(cfg);
      fuse_session_unmount(se);
    }
    fuse_remove_signal_handlers(se);
  }
  fuse_session_destroy(se);
  WriteStats();
  return status;
}
