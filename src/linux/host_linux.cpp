// POSIX paths and targets: what a drive-table target is, and the drive it makes.
#include "linux/host_linux.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "fat/image_drives.h"
#include "linux/fat_image_linux.h"
#include "linux/host_drive_linux.h"

namespace delvo {

namespace {

class PosixHost final : public DriveHost {
 public:
  char Separator() const override { return '/'; }
  char ListSeparator() const override { return ':'; }
  bool IsAbsolute(std::string_view path) const override { return !path.empty() && path[0] == '/'; }

  // Symbolic links, "." and ".." are resolved, so the path must exist; on failure the result is
  // empty.
  std::string RealPath(const std::string& path) const override {
    char buf[PATH_MAX];
    if (::realpath(path.c_str(), buf) == nullptr) return {};
    return buf;
  }

  TargetFacts Look(const std::string& path) const override {
    struct stat st;
    // stat follows links: a dangling one is Missing, with the flag false because errno is ENOENT,
    // not EACCES.
    if (::stat(path.c_str(), &st) != 0) return {TargetKind::Missing, errno == EACCES};
    if (S_ISREG(st.st_mode)) return {TargetKind::RegularFile, ::access(path.c_str(), R_OK) != 0};
    if (S_ISDIR(st.st_mode)) return {TargetKind::Dir, false};
    return {TargetKind::Other, false};
  }

  std::unique_ptr<Drive> MakeDirectoryDrive(const std::string& realRoot) const override {
    struct stat st;
    // Looks again at the time of making, since the root may have changed after Look; null means no
    // directory is there.
    if (::stat(realRoot.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return nullptr;
    return MakeHostDrive(realRoot);
  }

  // One device per image file: its identity is the device and inode of
  // the descriptor opened, never of a path looked at before.
  std::unique_ptr<ImageDrives> NewImageDrives() const override { return MakeImageDrives(OpenImageDevice); }
};

}  // namespace

const DriveHost& LinuxHost() {
  // Built on the first call, so callers may keep the reference.
  static const PosixHost host;
  return host;
}

}  // namespace delvo
