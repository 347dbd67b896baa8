// The directories a walk holds, in a bounded number of descriptors whatever
// the depth, and how many descriptors the readahead may take beside them
// (Linux).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "linux/file_identity_linux.h"
#include "linux/unique_fd_linux.h"

namespace delvo {

// A directory as the host drive holds it: its descriptor, its place (the
// directory above and its name there) and its device and inode.
struct HeldDirectory {
  HeldDirectory() = default;
  explicit HeldDirectory(UniqueFd fd) : Fd(std::move(fd)) {}
  HeldDirectory(const HeldDirectory&) = delete;
  HeldDirectory& operator=(const HeldDirectory&) = delete;

  // Closed while the walk holds the directory but has no use for it at
  // the moment (DirectoryChain::Open opens it again).
  UniqueFd Fd;
  // While the walk holds the directory: the one above (null for a drive's
  // root) and its name in that one's listing, which lives as long.
  std::shared_ptr<HeldDirectory> Up;
  const char* Name = nullptr;
  uint32_t Depth = 0;
  // The directory's device and inode, once known; Exact when a lookup of
  // the descriptor told them (not the directory read, which may differ on
  // some file systems).
  dev_t Device = 0;
  ino_t Inode = 0;
  bool Known = false;
  bool Exact = false;

  // The walk's own bookkeeping (DirectoryChain): its handle on the
  // directory and the held directories below count as uses.
  uint32_t Uses = 0;
};

// What the readahead says of a held directory's descriptor, which its
// workers may be reading through.
class DescriptorGate {
 public:
  virtual ~DescriptorGate() = default;
  // Whether the walk may close it for a while: no worker uses it now, and
  // none will until Reopened.
  virtual bool MayCloseForAWhile(HeldDirectory& d) = 0;
  virtual void Reopened(HeldDirectory& d) = 0;
  // The walk is done with it: true when the walk closes it now, false when
  // the worker using it closes it when it is done.
  virtual bool MayCloseNow(HeldDirectory& d) = 0;
};

// Answered by DirectoryChain::Open when a directory on the way is no
// longer the directory that was read (moved, replaced, or a link now).
constexpr int DirectoryMoved = -3;

// The directories a walk holds (those it took and those above them), with
// at most a bound of their descriptors open: beyond it, the descriptors of
// those the walk will need last are closed, and opened again from the
// nearest open directory above when needed, each step checked to be the
// directory read. The bound and the readahead's share come from the
// process's descriptor limit. The walk's thread only.
class DirectoryChain {
 public:
  // Sizes the bound and the readahead's share from the descriptor limit and
  // the descriptors open now, for a walk with `workers` readahead threads
  // that reads file heads ahead when `heads`. Done when nothing is held.
  void Plan(unsigned workers, bool heads);
  // Listings the readahead may hold open ahead of the walk; 0: it may not
  // read ahead at all.
  size_t ReadAheadDescriptors() const { return readAhead_; }
  size_t Bound() const { return bound_; }

  // Once the readahead runs: it has its say on closing descriptors.
  void SetGate(std::unique_ptr<DescriptorGate> gate) { gate_ = std::move(gate); }

  // `d`, its descriptor open, is held from now on (a drive's root when `up`
  // is null, else entry `name` of `up`), as the walk's handle on it.
  void Hold(const std::shared_ptr<HeldDirectory>& d, const std::shared_ptr<HeldDirectory>& up, const char* name);
  // The walk's handle on `d` goes: so does its descriptor, once nothing
  // below it is held either. True when `d`'s own descriptor goes now: the
  // caller closes it (it may hand it to the readahead for that). Those no
  // longer held let go of the directory above, here on the walk's thread
  // and one by one, whatever the depth.
  bool Release(HeldDirectory& d);

  // Makes sure `d`'s descriptor is open: 0, DirectoryMoved, or the error
  // number of an open that failed (no notice: the caller says it).
  int Open(HeldDirectory& d);

  // Whether `d` is still what its place names: the entry of its name in the
  // directory above is a directory, no link, and of `d`'s device and inode.
  // 0 when it is (and for a root), DirectoryMoved when not, or the error
  // number of a lookup that failed.
  int CheckPlace(HeldDirectory& d);

  // Whether `entry` (a lookup of `d`'s place) is `d` itself; learns `d`'s
  // exact identity first when the one it has does not match.
  static bool IsAt(HeldDirectory& d, const HostInfo& entry);

  // After an open failed for want of descriptors: closes every descriptor
  // it may (but those of `keep` and its directory above). True when it
  // closed any, for the open to be tried again.
  bool Shed(const HeldDirectory* keep);

  // Held descriptors open now (for tests).
  size_t OpenNow() const { return open_.size(); }

 private:
  void Track(HeldDirectory& d);
  void Untrack(HeldDirectory& d);
  // Closes descriptors beyond the bound, never those of `a` and `b`.
  void Trim(const HeldDirectory* a, const HeldDirectory* b);
  bool CloseForAWhile(HeldDirectory& d);

  size_t bound_ = 64;
  size_t readAhead_ = 0;
  std::unique_ptr<DescriptorGate> gate_;
  // The held directories whose descriptors are open, by depth.
  std::vector<HeldDirectory*> open_;
  size_t held_ = 0;
};

// Opens entry `name` of `dirFd` as a directory, never through a link.
UniqueFd OpenDirectoryAt(int dirFd, const char* name);

// Whether an open failed for want of descriptors (the process's or the
// system's).
bool OutOfDescriptors(int err);

}  // namespace delvo
