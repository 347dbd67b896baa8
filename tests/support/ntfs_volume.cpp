// An NTFS volume made with mkntfs and mounted with ntfs-3g, for tests.
#include "support/ntfs_volume.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "support/fixture.h"
#include "support/shell.h"

namespace delvo::testing {

namespace {

constexpr unsigned long FuseMagic = 0x65735546;

// Runs a shell command; its output in `out`, true when it ended with 0.
bool Ran(const std::string& command, std::string& out) {
  out = Shell("( " + command + " ) 2>&1 </dev/null; echo \"exit=$?\"");
  const size_t at = out.rfind("exit=");
  const bool ok = at != std::string::npos && out.compare(at, 7, "exit=0\n") == 0;
  if (at != std::string::npos) out.erase(at);
  return ok;
}

}  // namespace

NtfsVolume::NtfsVolume() {
  if (::geteuid() != 0) {
    why_ = "mounting an NTFS volume with ntfs-3g needs root";
    return;
  }
  if (::access("/dev/fuse", R_OK | W_OK) != 0) {
    why_ = "no usable /dev/fuse here (FUSE)";
    return;
  }
  if (::access("/usr/sbin/mkntfs", X_OK) != 0 || ::access("/usr/bin/ntfs-3g", X_OK) != 0) {
    why_ = "mkntfs or ntfs-3g is not installed (bash tools/install-deps)";
    return;
  }
  const std::string dir = NewScratchDir();
  const std::string image = dir + "/ntfs.img";
  root_ = dir + "/mnt";
  ::mkdir(root_.c_str(), 0755);
  std::string out;
  // -f: no zeroing of the volume, -F: an image file, not a block device.
  if (!Ran("truncate -s 16M " + Quote(image) + " && /usr/sbin/mkntfs -q -F -f -L DELVO " + Quote(image), out)) {
    why_ = "mkntfs failed: " + out;
    return;
  }
  if (!Ran("/usr/bin/ntfs-3g " + Quote(image) + " " + Quote(root_), out)) {
    why_ = "ntfs-3g could not mount the image here: " + out;
    return;
  }
  struct statfs fs;
  mounted_ = ::statfs(root_.c_str(), &fs) == 0 && static_cast<unsigned long>(fs.f_type) == FuseMagic;
  if (!mounted_) why_ = "ntfs-3g ended without a mount on " + root_;
}

NtfsVolume::~NtfsVolume() {
  if (!mounted_) return;
  // Busy only while a test still holds something open in it: then detached,
  // and gone when that closes.
  if (::umount2(root_.c_str(), 0) != 0) ::umount2(root_.c_str(), MNT_DETACH);
}

}  // namespace delvo::testing
