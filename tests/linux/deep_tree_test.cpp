// A chain of 10,000 directories under a limit of 64 descriptors: walked
// whole, listed and erased, on one thread and on eight, in memory that grows
// with the depth alone.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "support/fixture.h"
#include "support/shell.h"

namespace delvo::testing {
namespace {

constexpr int Depth = 10000;
constexpr int FileEvery = 1000;

// root/d/d/.../d, Depth levels, with f.txt at every FileEvery-th level and
// at the last: made relative to each parent, as no path reaches that far.
void MakeChain(const std::string& root) {
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  for (int level = 1; level <= Depth; ++level) {
    ASSERT_EQ(::mkdirat(fd, "d", 0755), 0) << level;
    const int sub = ::openat(fd, "d", O_RDONLY | O_DIRECTORY);
    ::close(fd);
    ASSERT_GE(sub, 0) << level;
    fd = sub;
    if (level % FileEvery == 0 || level == Depth) {
      ASSERT_EQ(::close(::openat(fd, "f.txt", O_CREAT | O_WRONLY, 0644)), 0);
    }
  }
  ::close(fd);
}

// Removes the chain a level at a time from the top: what lies below the
// first level moves up in its place, so no open reaches far down.
void RemoveChain(const std::string& root) {
  const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY);
  for (;;) {
    ::unlinkat(fd, "d/f.txt", 0);
    if (::renameat(fd, "d/d", fd, "up") != 0) break;
    ::unlinkat(fd, "d", AT_REMOVEDIR);
    ::renameat(fd, "up", fd, "d");
  }
  ::unlinkat(fd, "d", AT_REMOVEDIR);
  ::close(fd);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool Sanitized = true;
#else
constexpr bool Sanitized = false;
#endif

TEST(DeepTree, TenThousandLevelsUnderSixtyFourDescriptorsAreWalkedListedAndErased) {
  const std::string root = NewScratchDir();
  MakeChain(root);
  std::string leaf = "x:\\";
  for (int level = 1; level <= Depth; ++level) leaf += "d\\";
  const int files = Depth / FileEvery + (Depth % FileEvery == 0 ? 0 : 1);
  BinaryResult first;
  for (const char* threads : {"1", "8"}) {
    const BinaryResult r = RunBinary({.Args = {"x:\\*.txt"},
                                      .Env = {{"DELVO_DRIVES", "X:=" + root}, {"DELVO_THREADS", threads}},
                                      .Cwd = root,
                                      .OpenFiles = 64});
    EXPECT_EQ(r.ExitCode, 0) << r.Stderr;
    EXPECT_EQ(r.Stderr.find("DELVO: "), std::string::npos) << r.Stderr.substr(0, 400);
    EXPECT_NE(r.Stdout.find("  " + leaf + "\r\n"), std::string::npos) << "the leaf's file is not listed";
    EXPECT_NE(r.Stdout.find("\r\n" + std::to_string(files) + " file(s) found"), std::string::npos)
        << r.Stdout.substr(r.Stdout.size() - std::min<size_t>(r.Stdout.size(), 200));
    if (!Sanitized) {
      EXPECT_LE(r.PeakKiB, 64 * 1024) << "DELVO_THREADS=" << threads;
    }
    if (std::string(threads) == "1") {
      first = r;
    } else {
      EXPECT_TRUE(r.Stdout == first.Stdout) << "DELVO_THREADS=" << threads << " lists another tree";
    }
  }
  const BinaryResult erased = RunBinary({.Args = {"x:\\*.txt", "/dy"},
                                         .Env = {{"DELVO_DRIVES", "X:=" + root}, {"DELVO_THREADS", "8"}},
                                         .Cwd = root,
                                         .OpenFiles = 64});
  EXPECT_EQ(erased.ExitCode, 0) << erased.Stderr.substr(0, 400);
  EXPECT_EQ(Count(erased.Stderr, "----> File Deleted"), static_cast<size_t>(files));
  EXPECT_NE(erased.Stdout.find("\r\n" + std::to_string(files) + " file(s) deleted"), std::string::npos);
  const BinaryResult after = RunBinary({.Args = {"x:\\*.txt"}, .Env = {{"DELVO_DRIVES", "X:=" + root}}, .Cwd = root});
  EXPECT_NE(after.Stdout.find("\r\n0 file(s) found"), std::string::npos) << "files left after the erase";
  RemoveChain(root);
}

}  // namespace
}  // namespace delvo::testing
