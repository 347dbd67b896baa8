// The walk's held directories in a bounded number of descriptors: which to
// close, opening them again step by step, and the descriptor budget.
#include "linux/directory_chain_linux.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "linux/errno_linux.h"

namespace delvo {

namespace {

// Descriptors the walk keeps beside those it holds: a directory being
// opened before another is closed, a file whose head it reads, one spare.
constexpr size_t WalkSpare = 4;
constexpr size_t MostHeld = 64;

// The descriptors this process has open now.
size_t OpenDescriptors(size_t limit) {
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    size_t n = 0;
    while (const dirent* e = ::readdir(dir)) {
      if (e->d_name[0] != '.') ++n;
    }
    ::closedir(dir);
    return n > 0 ? n - 1 : 0;  // not the one reading the list
  }
  // No /proc: asked one by one, as far as that is cheap.
  size_t n = 0;
  const int last = static_cast<int>(std::min<size_t>(limit, 65536));
  for (int fd = 0; fd < last; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1) ++n;
  }
  return n;
}

}  // namespace

bool OutOfDescriptors(int err) { return err == EMFILE || err == ENFILE; }

UniqueFd OpenDirectoryAt(int dirFd, const char* name) {
  return UniqueFd(::openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

void DirectoryChain::Plan(unsigned workers, bool heads) {
  if (held_ != 0) return;
  struct rlimit rl;
  size_t limit = 1024;
  if (::getrlimit(RLIMIT_NOFILE, &rl) == 0) {
    limit = rl.rlim_cur == RLIM_INFINITY ? size_t{1} << 20 : static_cast<size_t>(rl.rlim_cur);
  }
  const size_t used = OpenDescriptors(limit);
  const size_t free = limit > used ? limit - used : 0;
  const size_t spare = free > WalkSpare ? free - WalkSpare : 0;
  bound_ = std::clamp<size_t>(spare / 2, 2, MostHeld);
  const size_t rest = spare > bound_ ? spare - bound_ : 0;
  // A listing read ahead holds its descriptor; as many listings the walk
  // is done with may wait for a worker to close theirs, or for the one
  // reading below them; and under /K a worker has a file open for a head.
  readAhead_ = workers == 0 ? 0 : rest / (heads ? 4 : 3);
}

void DirectoryChain::Track(HeldDirectory& d) {
  const auto at = std::upper_bound(open_.begin(), open_.end(), d.Depth,
                                   [](uint32_t depth, const HeldDirectory* h) { return depth < h->Depth; });
  open_.insert(at, &d);
}

void DirectoryChain::Untrack(HeldDirectory& d) {
  // Mostly the deepest: looked for from that end.
  const auto at = std::find(open_.rbegin(), open_.rend(), &d);
  if (at != open_.rend()) open_.erase(std::next(at).base());
}

void DirectoryChain::Hold(const std::shared_ptr<HeldDirectory>& d, const std::shared_ptr<HeldDirectory>& up,
                          const char* name) {
  d->Up = up;
  d->Name = name;
  d->Depth = up == nullptr ? 0 : up->Depth + 1;
  d->Uses += 1;
  if (up != nullptr) up->Uses += 1;
  held_ += 1;
  if (d->Fd.Valid()) Track(*d);
  Trim(d.get(), up.get());
}

bool DirectoryChain::Release(HeldDirectory& d) {
  d.Uses -= 1;
  if (d.Uses != 0) return false;
  held_ -= 1;
  const bool closing = d.Fd.Valid();
  if (closing) Untrack(d);
  // Those above that were held only for it go too.
  std::shared_ptr<HeldDirectory> up = std::move(d.Up);
  while (up != nullptr && --up->Uses == 0) {
    held_ -= 1;
    if (up->Fd.Valid()) {
      Untrack(*up);
      if (gate_ == nullptr || gate_->MayCloseNow(*up)) up->Fd.Reset();
    }
    up = std::move(up->Up);
  }
  return closing;
}

bool DirectoryChain::CloseForAWhile(HeldDirectory& d) {
  // What it is must be known to tell it again when it is opened again.
  if (!d.Exact) {
    HostInfo self;
    if (!HostStat(d.Fd.Get(), nullptr, self, false)) return false;
    d.Device = self.Id.Device;
    d.Inode = self.Id.Inode;
    d.Known = d.Exact = true;
  }
  if (gate_ != nullptr && !gate_->MayCloseForAWhile(d)) return false;
  d.Fd.Reset();
  Untrack(d);
  return true;
}

void DirectoryChain::Trim(const HeldDirectory* a, const HeldDirectory* b) {
  std::vector<const HeldDirectory*> busy;
  while (open_.size() > bound_) {
    // Of those that may be closed, the one whose going leaves the smallest
    // gap for the distance it lies above the deepest: the open ones stay
    // spread so that going back up opens few directories again (a walk
    // climbs out of a chain of any depth opening a few times its depth).
    const HeldDirectory* deepest = open_.back();
    const uint32_t bottom = deepest->Depth;
    size_t victim = 0;
    double best = 0;
    for (size_t i = 1; i + 1 < open_.size(); ++i) {
      const HeldDirectory* h = open_[i];
      if (h->Up == nullptr || h == a || h == b || h == deepest->Up.get()) continue;
      if (std::find(busy.begin(), busy.end(), h) != busy.end()) continue;
      const double gap = static_cast<double>(open_[i + 1]->Depth - open_[i - 1]->Depth);
      const double value = gap / std::max<double>(1, bottom - h->Depth);
      if (victim == 0 || value < best) {
        victim = i;
        best = value;
      }
    }
    if (victim == 0) return;
    HeldDirectory& v = *open_[victim];
    if (!CloseForAWhile(v)) busy.push_back(&v);
  }
}

bool DirectoryChain::Shed(const HeldDirectory* keep) {
  bool closed = false;
  const HeldDirectory* keepUp = keep != nullptr ? keep->Up.get() : nullptr;
  for (size_t i = open_.size(); i-- > 0;) {
    HeldDirectory& h = *open_[i];
    if (h.Up == nullptr || &h == keep || &h == keepUp) continue;
    if (CloseForAWhile(h)) closed = true;
  }
  return closed;
}

bool DirectoryChain::IsAt(HeldDirectory& d, const HostInfo& entry) {
  if (!S_ISDIR(entry.Mode)) return false;
  if (d.Known && entry.Id.Device == d.Device && entry.Id.Inode == d.Inode) return true;
  if (d.Exact || !d.Fd.Valid()) return false;
  HostInfo self;
  if (!HostStat(d.Fd.Get(), nullptr, self, false)) return false;
  d.Device = self.Id.Device;
  d.Inode = self.Id.Inode;
  d.Known = d.Exact = true;
  return entry.Id.Device == d.Device && entry.Id.Inode == d.Inode;
}

int DirectoryChain::Open(HeldDirectory& d) {
  if (d.Fd.Valid()) return 0;
  // The way down from the nearest open directory above.
  std::vector<HeldDirectory*> way;
  for (HeldDirectory* h = &d; !h->Fd.Valid(); h = h->Up.get()) {
    if (h->Up == nullptr) return DirectoryMoved;  // a root is never closed while held
    way.push_back(h);
  }
  for (size_t i = way.size(); i-- > 0;) {
    HeldDirectory& h = *way[i];
    UniqueFd fd = OpenDirectoryAt(h.Up->Fd.Get(), h.Name);
    if (!fd.Valid() && OutOfDescriptors(errno) && Shed(&h)) fd = OpenDirectoryAt(h.Up->Fd.Get(), h.Name);
    if (!fd.Valid()) {
      const int err = errno;
      if (err == ENOENT || err == ENOTDIR || err == ELOOP) return DirectoryMoved;
      return DosErrorFromErrno(err, false);
    }
    HostInfo self;
    if (!HostStat(fd.Get(), nullptr, self, false)) return DosErrorFromErrno(errno, false);
    if (self.Id.Device != h.Device || self.Id.Inode != h.Inode) return DirectoryMoved;
    h.Fd = std::move(fd);
    Track(h);
    if (gate_ != nullptr) gate_->Reopened(h);
    Trim(&h, h.Up.get());
  }
  return 0;
}

int DirectoryChain::CheckPlace(HeldDirectory& d) {
  if (d.Up == nullptr) return 0;
  if (const int err = Open(*d.Up); err != 0) return err;
  HostInfo entry;
  if (!HostStat(d.Up->Fd.Get(), d.Name, entry, false)) {
    return errno == ENOENT || errno == ENOTDIR ? DirectoryMoved : DosErrorFromErrno(errno, false);
  }
  return IsAt(d, entry) ? 0 : DirectoryMoved;
}

}  // namespace delvo
