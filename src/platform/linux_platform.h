// The Linux platform bundle: drives from DELVO_DRIVES, the terminal or plain
// lines, standard output.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace delvo {

class LinuxPlatform {
 public:
  LinuxPlatform(int argc, char** argv);
  ~LinuxPlatform();
  LinuxPlatform(const LinuxPlatform&) = delete;
  LinuxPlatform& operator=(const LinuxPlatform&) = delete;

  Platform Bundle();

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

// Builds the file services over the drive table text (DELVO_DRIVES form)
// and the given environment, for a process whose working directory is `cwd`.
// Exposed for tests, which map letters onto fixture trees.
FileServicesSetup MakeHostSetup(const std::string& drivesText, const std::string& cwd);

// One drive for a DELVO_DRIVES target (already absolute); null when the
// target makes no drive.
std::unique_ptr<Drive> MakeDriveForTarget(const std::string& target);

}  // namespace delvo
