// How the host writes its own paths: what the file services need to place
// host directories (PATH, a host path as the file specification, the working
// directory) on the drives.
#pragma once

#include <string>
#include <string_view>

namespace delvo {

class HostPaths {
 public:
  virtual ~HostPaths() = default;
  // Between the components of a host path.
  virtual char Separator() const = 0;
  // Between the directories of a host PATH.
  virtual char ListSeparator() const = 0;
  // Whether `path` names the same place from any working directory.
  virtual bool IsAbsolute(std::string_view path) const = 0;
  // The real path of the absolute host path `path` (links resolved); empty
  // when it names nothing.
  virtual std::string RealPath(const std::string& path) const = 0;
  // Whether a host path given as the file specification is turned into a
  // DOS path; false where host paths are DOS paths already (Windows), so a
  // word always means what it says in DOS form.
  virtual bool TranslatesHostWords() const { return true; }
};

}  // namespace delvo
