// The end signals: a call that starts to block once the run is asked to end
// is still interrupted, and the process ends by the signal without a core file.
#include "linux/signals_linux.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "dos/break_flag.h"
#include "linux/write_all_linux.h"
#include "support/fixture.h"

namespace delvo::testing {
namespace {

// Runs `body` in a child and answers its wait status; a child still there
// after 5 seconds is killed (and the status says so).
int InChild(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  int status = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > end) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return status;
}

// The signal lands before the write begins (the race made certain): the
// write to a pipe that nobody empties must still end, with EINTR.
TEST(EndSignals, AWriteThatBlocksAfterTheSignalIsInterrupted) {
  const int status = InChild([] {
    InstallSignalHandlers();
    int fds[2];
    if (::pipe(fds) != 0) return 10;
    // Filled up, then blocking again: the next write waits for a reader.
    ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
    const std::string block(4096, 'x');
    while (::write(fds[1], block.data(), block.size()) > 0) {
    }
    ::fcntl(fds[1], F_SETFL, 0);
    ::raise(SIGTERM);
    if (!BreakRequested() || EndSignal() != SIGTERM) return 11;
    return WriteAll(fds[1], block) == EINTR ? 0 : 12;
  });
  ASSERT_TRUE(WIFEXITED(status)) << "the write still blocked: killed by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// SIGQUIT's default action would write a core file into the working
// directory; the process ends by the signal without one.
TEST(EndSignals, EndBySignalLeavesNoCoreFile) {
  struct rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_CORE, &limit), 0);
  if (limit.rlim_max == 0) GTEST_SKIP() << "core files are off for this process";
  const std::string dir = NewScratchDir();
  const int status = InChild([&] {
    struct rlimit all{limit.rlim_max, limit.rlim_max};
    ::setrlimit(RLIMIT_CORE, &all);
    if (::chdir(dir.c_str()) != 0) return 10;
    InstallSignalHandlers();
    EndBySignal(SIGQUIT);
    return 11;
  });
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), SIGQUIT);
  EXPECT_FALSE(WCOREDUMP(status));
  DIR* d = ::opendir(dir.c_str());
  ASSERT_NE(d, nullptr);
  while (const dirent* e = ::readdir(d)) EXPECT_NE(std::strncmp(e->d_name, "core", 4), 0) << e->d_name;
  ::closedir(d);
}

}  // namespace
}  // namespace delvo::testing
