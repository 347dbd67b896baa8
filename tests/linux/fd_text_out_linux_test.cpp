// Text files on descriptors: block-buffered, and every failure ends the run.
#include "linux/fd_text_out_linux.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>

#include "dos/run_end.h"
#include "support/fixture.h"
#include "support/shell.h"

namespace delvo::testing {
namespace {

// Drives text writers over pipes, /dev/full and scratch files to pin down when bytes reach the
// descriptor and how a failure surfaces. Written text stays in the writer until Flush or Close, so
// an error can appear at those calls, thrown as a RunEnd carrying an exit code and a report. The
// pipe tests look at the read end between calls.
bool Readable(int fd) {
  struct pollfd p{fd, POLLIN, 0};
  // A zero timeout makes poll return at once, so an empty pipe gives false instead of hanging the
  // test.
  return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
}

TEST(FdTextOut, HoldsLinesUntilClosed) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  auto out = MakeFdTextOut(fds[1], true, "test.out");
  out->Write("Searching for *.* in all subdirectories\r\n");
  out->Write("\r\n");
  EXPECT_FALSE(Readable(fds[0]));  // block-buffered: nothing written per line
  out->Close();
  char buf[128];
  const ssize_t n = ::read(fds[0], buf, sizeof buf);
  EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), "Searching for *.* in all subdirectories\r\n\r\n");
  char rest;
  EXPECT_EQ(::read(fds[0], &rest, 1), 0);  // closed: the write end is gone
  ::close(fds[0]);
}

TEST(FdTextOut, FlushWritesOutWhatIsHeldAndAFailureEndsTheRun) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  auto out = MakeFdTextOut(fds[1], true, "test.out");
  out->Write("      ro.bak       734 r  a\r\n");
  EXPECT_FALSE(Readable(fds[0]));
  out->Flush();
  ASSERT_TRUE(Readable(fds[0])) << "held back after Flush";
  char buf[128];
  const ssize_t n = ::read(fds[0], buf, sizeof buf);
  EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), "      ro.bak       734 r  a\r\n");
  out->Close();
  ::close(fds[0]);

  const int full = ::open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  auto log = MakeFdTextOut(full, true, "DELVO.LOG");
  log->Write("line\r\n");
  try {
    log->Flush();
    ADD_FAILURE() << "a failed write was taken for done";
  } catch (const RunEnd& end) {
    EXPECT_EQ(end.ExitCode, 101);
  }
}

// Write and Close share one try block because buffering decides which of them throws. Exit code -1
// marks a run without failure, so the callers' check for 101 fails then.
RunEnd EndOf(TextOut& out, const std::string& text) {
  try {
    out.Write(text);
    out.Close();
  } catch (const RunEnd& end) {
    return end;
  }
  return RunEnd{-1, "no failure"};
}

TEST(FdTextOut, FullDeviceEndsTheRunWith101AndAReportNamingTheStream) {
  const int fd = ::open("/dev/full", O_WRONLY);
  ASSERT_GE(fd, 0);
  auto out = MakeFdTextOut(fd, true, "the listing to standard output");
  const RunEnd end = EndOf(*out, "line\r\n");
  EXPECT_EQ(end.ExitCode, 101);
  // The report names the stream that failed.
  EXPECT_EQ(end.Report, "cannot write the listing to standard output: disk write error (error 101)");
}

TEST(FdTextOut, BrokenPipeEndsTheRunWith101Quietly) {
  struct sigaction ignore{}, old{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &old);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  auto out = MakeFdTextOut(fds[1], true, "test.out");
  const RunEnd end = EndOf(*out, "line\r\n");
  ::sigaction(SIGPIPE, &old, nullptr);
  EXPECT_EQ(end.ExitCode, 101);
  EXPECT_EQ(end.Report, "");
}

TEST(FdTextOut, BigListingsAreWrittenWhole) {
  const std::string path = NewScratchDir() + "/big";
  FileId id;
  auto out = CreateTextFile(path, id);
  EXPECT_TRUE(id.Known());
  std::string expected;
  // The lines add up to 228,890 bytes, so a chunk lost or repeated between writes would show in
  // the comparison.
  for (int i = 0; i < 20000; ++i) {
    const std::string line = "line " + std::to_string(i) + "\r\n";
    out->Write(line);
    expected += line;
  }
  out->Close();
  EXPECT_EQ(ReadFile(path), expected);
}

TEST(CreateTextFile, DirectoryOfThatNameIsAccessDenied) {
  const std::string dir = NewScratchDir();
  FileId id;
  try {
    CreateTextFile(dir, id);
    FAIL() << "created over a directory";
  } catch (const RunEnd& end) {
    EXPECT_EQ(end.ExitCode, 5);
  }
}

// The report of DELVO.LOG refused in `dir`, which must end the run with 5.
std::string LogRefusal(const std::string& dir) {
  const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  FileId id;
  std::string report = "taken as the log";
  try {
    CreateTextFile(dirFd, "DELVO.LOG", id);
  } catch (const RunEnd& end) {
    EXPECT_EQ(end.ExitCode, 5);
    report = end.Report;
  }
  ::close(dirFd);
  return report;
}

// What is named DELVO.LOG but is no regular file (a FIFO that has a reader,
// a device) is refused without ever being opened: opening alone can have
// effects (a FIFO's reader sees a writer come, a device acts on an open).
struct NotAFileCase {
  const char* Label;
  bool Fifo;  // else a character device (the null device's numbers)
};

std::ostream& operator<<(std::ostream& os, const NotAFileCase& c) { return os << c.Label; }

class LogNotAFile : public ::testing::TestWithParam<NotAFileCase> {};

TEST_P(LogNotAFile, IsRefusedWithoutBeingOpened) {
  const std::string dir = NewScratchDir();
  const std::string log = dir + "/DELVO.LOG";
  int reader = -1;
  if (GetParam().Fifo) {
    ASSERT_EQ(::mkfifo(log.c_str(), 0644), 0);
    reader = ::open(log.c_str(), O_RDONLY | O_NONBLOCK);  // a writer could open it now
    ASSERT_GE(reader, 0);
  } else if (::mknod(log.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
    GTEST_SKIP() << "making a device needs root";
  }
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, log.c_str(), IN_OPEN), 0);
  EXPECT_EQ(LogRefusal(dir), "cannot create DELVO.LOG: not a regular file (error 5)");
  char events[4096];
  EXPECT_LT(::read(watch, events, sizeof events), 0) << "DELVO.LOG was opened";
  ::close(watch);
  if (reader >= 0) ::close(reader);
}

INSTANTIATE_TEST_SUITE_P(Kinds, LogNotAFile,
                         ::testing::Values(NotAFileCase{"FifoWithAReader", true}, NotAFileCase{"Device", false}),
                         [](const ::testing::TestParamInfo<NotAFileCase>& row) { return std::string(row.param.Label); });

// Where the log is reopened by name (no /proc), a file put in its place
// after it was looked at is neither written nor emptied, and neither is the
// one that was looked at.
TEST(CreateTextFile, AFileSwappedInBeforeTheReopenIsLeftAlone) {
  const std::string dir = NewScratchDir();
  const std::string log = dir + "/DELVO.LOG";
  std::FILE* f = std::fopen(log.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs("old log", f);
  std::fclose(f);
  const std::string other = dir + "/other";
  f = std::fopen(other.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs("precious", f);
  std::fclose(f);
  SetReopenByNameForTesting([&] {
    ASSERT_EQ(::rename(log.c_str(), (dir + "/moved").c_str()), 0);
    ASSERT_EQ(::rename(other.c_str(), log.c_str()), 0);
  });
  EXPECT_EQ(LogRefusal(dir), "cannot create DELVO.LOG: it was replaced while it was opened (error 5)");
  SetReopenByNameForTesting({});
  FileId id;
  EXPECT_EQ(ReadFile(log), "precious");
  EXPECT_EQ(ReadFile(dir + "/moved"), "old log");

  // Without a swap, the way by name empties and takes the file.
  SetReopenByNameForTesting([] {});
  const int again = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  auto out = CreateTextFile(again, "DELVO.LOG", id);
  SetReopenByNameForTesting({});
  out->Write("new\r\n");
  out->Close();
  ::close(again);
  EXPECT_EQ(ReadFile(log), "new\r\n");
}

}  // namespace
}  // namespace delvo::testing
