// Test main: pins the environment, owns the scratch folder (removed when
// all pass, kept and named when something fails).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>

namespace delvo::testing {

namespace {
std::string scratch;
}

std::string ScratchRoot() { return scratch; }

}  // namespace delvo::testing

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  setenv("TZ", "UTC", 1);
  tzset();
  setenv("NO_COLOR", "1", 1);
  unsetenv("DELVO");
  unsetenv("DELVO_DRIVES");
  char tmpl[] = "/tmp/delvo-tests-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return 2;
  delvo::testing::scratch = tmpl;
  const int rc = RUN_ALL_TESTS();
  if (rc == 0) {
    std::error_code ec;
    // Read-only files and directories do not stop the cleanup.
    std::filesystem::permissions(tmpl, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(tmpl, ec);
  } else {
    std::fprintf(stderr, "scratch folder kept: %s\n", tmpl);
  }
  return rc;
}
