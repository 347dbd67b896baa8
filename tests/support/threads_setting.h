// DELVO_THREADS for the drives made while a test's setting lives.
#pragma once

#include <stdlib.h>

namespace delvo::testing {

class ThreadsSetting {
 public:
  explicit ThreadsSetting(const char* value) { ::setenv("DELVO_THREADS", value, 1); }
  ~ThreadsSetting() { ::unsetenv("DELVO_THREADS"); }
  ThreadsSetting(const ThreadsSetting&) = delete;
  ThreadsSetting& operator=(const ThreadsSetting&) = delete;
};

}  // namespace delvo::testing
