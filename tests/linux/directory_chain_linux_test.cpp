// The walk's held directories: never more descriptors open than the bound
// the descriptor limit gives, every level opened again on the way back up,
// and a directory on that way that is no longer the one read never taken
// for it.
#include "linux/directory_chain_linux.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/fixture.h"

namespace delvo {
namespace {

namespace fs = std::filesystem;

// The process's descriptor limit lowered while it lives.
class DescriptorLimit {
 public:
  explicit DescriptorLimit(rlim_t soft) {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    struct rlimit lowered = saved_;
    lowered.rlim_cur = soft;
    EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  }
  ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
  DescriptorLimit(const DescriptorLimit&) = delete;
  DescriptorLimit& operator=(const DescriptorLimit&) = delete;

 private:
  struct rlimit saved_;
};

// A chain root/d/d/... on disk, held level by level as a walk holds it.
struct HeldChain {
  explicit HeldChain(int depth) : Root(fs::canonical(testing::NewScratchDir()).string()) {
    std::string path = Root;
    for (int level = 1; level <= depth; ++level) fs::create_directory(path += "/d");
    Chain.Plan(0, false);
    auto root = std::make_shared<HeldDirectory>(UniqueFd(::open(Root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
    Chain.Hold(root, nullptr, nullptr);
    Levels.push_back(root);
  }
  ~HeldChain() {
    while (!Levels.empty()) Up();
  }
  HeldChain(const HeldChain&) = delete;
  HeldChain& operator=(const HeldChain&) = delete;

  // One level down, from the deepest, opened as the walk opens it.
  void Down() {
    HeldDirectory& here = *Levels.back();
    ASSERT_EQ(Chain.Open(here), 0) << Levels.size();
    auto sub = std::make_shared<HeldDirectory>(OpenDirectoryAt(here.Fd.Get(), "d"));
    ASSERT_TRUE(sub->Fd.Valid()) << Levels.size();
    Chain.Hold(sub, Levels.back(), "d");
    Levels.push_back(sub);
  }
  void Up() {
    Chain.Release(*Levels.back());
    Levels.pop_back();
  }
  std::string PathOf(size_t level) const {
    std::string path = Root;
    for (size_t i = 0; i < level; ++i) path += "/d";
    return path;
  }

  std::string Root;
  DirectoryChain Chain;
  std::vector<std::shared_ptr<HeldDirectory>> Levels;
};

size_t OpenDescriptors() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

TEST(DirectoryChain, HoldsNoMoreDescriptorsThanItsBoundAndClimbsBackWhole) {
  const size_t before = OpenDescriptors();
  {
    const DescriptorLimit limit(before + 24);
    HeldChain held(300);
    ASSERT_LT(held.Chain.Bound(), 20u);
    for (int level = 1; level <= 300; ++level) {
      held.Down();
      ASSERT_LE(held.Chain.OpenNow(), held.Chain.Bound()) << level;
    }
    while (held.Levels.size() > 1) {
      HeldDirectory& here = *held.Levels.back();
      ASSERT_EQ(held.Chain.Open(here), 0) << held.Levels.size();
      EXPECT_EQ(held.Chain.CheckPlace(here), 0) << held.Levels.size();
      ASSERT_LE(held.Chain.OpenNow(), held.Chain.Bound());
      held.Up();
    }
  }
  EXPECT_EQ(OpenDescriptors(), before) << "descriptors left open";
}

// On the way back up, the directories closed meanwhile are opened by name
// from the nearest open one above: one swapped for another of the same
// name (with the same names below it) is told by its device and inode.
TEST(DirectoryChain, NeverTakesAnotherDirectoryOfTheSameNameForOneItClosed) {
  const DescriptorLimit limit(OpenDescriptors() + 24);
  HeldChain held(60);
  for (int level = 1; level <= 60; ++level) held.Down();
  // The deepest closed level, and the level below the nearest open one above it.
  size_t closed = held.Levels.size() - 1;
  while (closed > 0 && held.Levels[closed]->Fd.Valid()) --closed;
  ASSERT_GT(closed, 1u) << "nothing was closed";
  size_t open = closed;
  while (!held.Levels[open]->Fd.Valid()) --open;
  const size_t swapped = open + 1;
  const std::string path = held.PathOf(swapped);
  fs::rename(path, held.Root + "/elsewhere");
  fs::create_directories(held.PathOf(60));
  EXPECT_EQ(held.Chain.Open(*held.Levels[closed]), DirectoryMoved);
  EXPECT_FALSE(held.Levels[closed]->Fd.Valid());
}

}  // namespace
}  // namespace delvo
