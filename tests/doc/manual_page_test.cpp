// The manual page: it renders without warnings and documents every switch the help screen lists.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "listing/state.h"
#include "support/fixture.h"

namespace delvo::testing {
namespace {

const std::string PagePath = std::string(DELVO_SOURCE_DIR) + "/doc/delvo.1";

struct CommandResult {
  int ExitCode = -1;
  std::string Output;  // standard output and standard error together
};

CommandResult RunShell(const std::string& command) {
  CommandResult result;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.Output.append(buffer, n);
  const int status = ::pclose(pipe);
  result.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

bool HaveTool(const std::string& name) { return RunShell("command -v " + name).ExitCode == 0; }

TEST(ManualPage, GroffFindsNothingToWarnAbout) {
  ASSERT_TRUE(HaveTool("groff")) << "groff is missing (tools/install-deps installs groff-base)";
  const CommandResult r = RunShell("groff -ww -z -man '" + PagePath + "'");
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_EQ(r.Output, "");
}

TEST(ManualPage, MandocLintFindsNothing) {
  if (!HaveTool("mandoc")) GTEST_SKIP() << "mandoc is not installed";
  const CommandResult r = RunShell("mandoc -T lint '" + PagePath + "'");
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_EQ(r.Output, "");
}

// At 80 columns no line of the rendered page runs over the edge.
TEST(ManualPage, RendersWithinEightyColumns) {
  ASSERT_TRUE(HaveTool("groff"));
  const CommandResult r = RunShell("groff -ww -man -Tutf8 -rLL=80n -P-cbou '" + PagePath + "'");
  ASSERT_EQ(r.ExitCode, 0) << r.Output;
  ASSERT_NE(r.Output.find("SYNOPSIS"), std::string::npos) << r.Output;
  size_t start = 0;
  while (start < r.Output.size()) {
    size_t end = r.Output.find('\n', start);
    if (end == std::string::npos) end = r.Output.size();
    const std::string line = r.Output.substr(start, end - start);
    size_t columns = 0;
    for (unsigned char c : line) columns += (c & 0xC0) != 0x80;  // UTF-8 lead bytes
    EXPECT_LE(columns, 80u) << line;
    start = end + 1;
  }
}

// Every switch on the help screen has its own entry in the page, and the
// page carries the version the banner shows.
TEST(ManualPage, MatchesHelpScreenAndVersion) {
  const std::string page = ReadFile(PagePath);
  TestConsole screen;
  RunInProcess({{"/?"}, DriveFor('C', MakeTree({{"a"}}))}, screen);
  int switches = 0;
  for (int row = 1; row <= 25; ++row) {
    const std::string text = screen.Row(row);
    if (text.rfind("/", 0) != 0 || text.find(" or ") == std::string::npos) continue;
    const std::string name = text.substr(0, text.find(' '));
    ++switches;
    EXPECT_NE(page.find(".TP\n.B " + name + "\n"), std::string::npos) << name << " has no entry";
  }
  EXPECT_EQ(switches, 11);
  EXPECT_NE(page.find("\"DELVO " + std::string(Version) + "\""), std::string::npos);
}

}  // namespace
}  // namespace delvo::testing
