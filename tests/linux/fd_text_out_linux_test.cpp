// Text files on descriptors: block-buffered, and every failure ends the run.
#include "linux/fd_text_out_linux.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include "dos/run_end.h"
#include "support/fixture.h"

namespace delvo::testing {
namespace {

bool Readable(int fd) {
  struct pollfd p{fd, POLLIN, 0};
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

}  // namespace
}  // namespace delvo::testing
