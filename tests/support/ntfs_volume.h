// A real NTFS volume for tests: an image made with mkntfs, mounted with ntfs-3g.
#pragma once

#include <string>

namespace delvo::testing {

// A fresh 16 MiB NTFS volume in a sparse image file under the scratch
// folder, mounted with ntfs-3g (FUSE) on a fresh folder, so that its entries
// show their NTFS attribute word as system.ntfs_attrib_be. Unmounted when
// this goes (the ntfs-3g process then ends by itself). Needs root, /dev/fuse,
// mkntfs and ntfs-3g; Ready() says whether it is mounted, Why() why not.
class NtfsVolume {
 public:
  NtfsVolume();
  ~NtfsVolume();
  NtfsVolume(const NtfsVolume&) = delete;
  NtfsVolume& operator=(const NtfsVolume&) = delete;

  bool Ready() const { return mounted_; }
  const std::string& Why() const { return why_; }
  // The mount point: the volume's root directory.
  const std::string& Root() const { return root_; }

 private:
  std::string root_;
  std::string why_;
  bool mounted_ = false;
};

}  // namespace delvo::testing
