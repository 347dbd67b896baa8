// Text output files: the listing sink (standard output or DELVO.LOG).
#pragma once

#include <string_view>

namespace delvo {

class TextOut {
 public:
  virtual ~TextOut() = default;
  // Writes text; a failed write ends the run with its error number.
  virtual void Write(std::string_view text) = 0;
  // Writes out now what Write holds back, so that it is on its file when
  // this returns; a failed write ends the run. Sinks that hold nothing back
  // have nothing to do.
  virtual void Flush() {}
  // Writes out what is pending and closes; a failure ends the run.
  virtual void Close() = 0;
  // Closes without reporting anything; for ways out that are already failing.
  virtual void Abandon() noexcept = 0;
};

}  // namespace delvo
