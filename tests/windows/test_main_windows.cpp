// Test main for the Windows build: pins the environment, owns the scratch
// folder (removed when all pass, kept and named when something fails).
#include <gtest/gtest.h>
#include <windows.h>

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
  ::SetEnvironmentVariableW(L"TZ", L"UTC");
  _putenv("TZ=UTC");
  _tzset();
  ::SetEnvironmentVariableW(L"NO_COLOR", L"1");
  ::SetEnvironmentVariableW(L"DELVO", nullptr);
  ::SetEnvironmentVariableW(L"DELVO_DRIVES", nullptr);
  std::error_code ec;
  const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  std::filesystem::path dir;
  for (unsigned n = ::GetCurrentProcessId();; ++n) {
    dir = base / ("delvo-tests-" + std::to_string(n));
    if (std::filesystem::create_directory(dir, ec)) break;
    if (ec) return 2;
  }
  delvo::testing::scratch = dir.string();
  const int rc = RUN_ALL_TESTS();
  if (rc == 0) {
    // Read-only files do not stop the cleanup.
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir, ec)) {
      ::SetFileAttributesW(e.path().c_str(), FILE_ATTRIBUTE_NORMAL);
    }
    std::filesystem::remove_all(dir, ec);
  } else {
    std::fprintf(stderr, "scratch folder kept: %s\n", dir.string().c_str());
  }
  return rc;
}
