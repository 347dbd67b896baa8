// File identity and the lookup of an entry, never through a link.
#include "linux/file_identity_linux.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace delvo {

// HostStat fills an identity by one of two system calls, and SameFile compares two of them field
// by field. Compare only identities taken with the same `born`: where a birth time is kept, an
// untouched file looked up once with it and once without differs in Born.
bool SameFile(const Identity& a, const Identity& b) {
  return a.Device == b.Device && a.Inode == b.Inode && a.ChangedSec == b.ChangedSec &&
         a.ChangedNsec == b.ChangedNsec && a.Born == b.Born && a.BornSec == b.BornSec && a.BornNsec == b.BornNsec &&
         a.Mode == b.Mode && a.Size == b.Size;
}

bool HostStat(int dirFd, const char* name, HostInfo& info, bool born) {
  if (!born) {
    struct stat st;
    if (name == nullptr ? ::fstat(dirFd, &st) != 0 : ::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return false;
    }
    info.Mode = st.st_mode;
    info.Size = static_cast<int64_t>(st.st_size);
    info.MTime = static_cast<int64_t>(st.st_mtim.tv_sec);
    // Filled by position, in the order Identity declares its fields; the two zeros and false are
    // the birth time, not asked for here. info.Size must be set first.
    info.Id = {st.st_dev, st.st_ino, static_cast<int64_t>(st.st_ctim.tv_sec),
               static_cast<uint32_t>(st.st_ctim.tv_nsec), 0, 0, false, st.st_mode, info.Size};
    return true;
  }
  struct statx sx;
  // With AT_EMPTY_PATH the empty name stands for dirFd itself.
  const int flags = name == nullptr ? AT_EMPTY_PATH : AT_SYMLINK_NOFOLLOW;
  if (::statx(dirFd, name == nullptr ? "" : name, flags, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) return false;
  info.Mode = sx.stx_mode;
  info.Size = static_cast<int64_t>(sx.stx_size);
  info.MTime = static_cast<int64_t>(sx.stx_mtime.tv_sec);
  info.Id.Device = makedev(sx.stx_dev_major, sx.stx_dev_minor);
  info.Id.Inode = static_cast<ino_t>(sx.stx_ino);
  info.Id.ChangedSec = sx.stx_ctime.tv_sec;
  info.Id.ChangedNsec = sx.stx_ctime.tv_nsec;
  info.Id.Mode = info.Mode;
  info.Id.Size = info.Size;
  // statx can succeed without a birth time; only the returned mask tells whether stx_btime holds
  // one.
  info.Id.Born = (sx.stx_mask & STATX_BTIME) != 0;
  if (info.Id.Born) {
    info.Id.BornSec = sx.stx_btime.tv_sec;
    info.Id.BornNsec = sx.stx_btime.tv_nsec;
  }
  return true;
}

}  // namespace delvo
