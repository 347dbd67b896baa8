// What was read ahead is checked again: directories moved out of the drive,
// replaced, or swapped for links after the readahead read them are seen as
// one thread sees them, a file's directory moved away is never erased from,
// and nothing a link names is opened. Each change comes at a fixed point of
// the run (a drive hook, the readahead's worker hook), on one thread and on
// many.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "dos/dos_error.h"
#include "linux/host_drive_linux.h"
#include "support/fixture.h"
#include "support/hooked_drive.h"
#include "support/shell.h"
#include "support/threads_setting.h"

namespace delvo::testing {
namespace {

namespace fs = std::filesystem;

// The names the readahead's workers were about to open, as its hook saw
// them; `onName` runs on the worker first, for a test to act right there.
class WorkerNames {
 public:
  explicit WorkerNames(std::function<void(const std::string&)> onName = {}) : onName_(std::move(onName)) {
    SetReadAheadWorkerHook([this](const char* name) {
      if (onName_) onName_(name);
      const std::lock_guard lock(mu_);
      names_.insert(name);
      cv_.notify_all();
    });
  }
  ~WorkerNames() { SetReadAheadWorkerHook({}); }
  WorkerNames(const WorkerNames&) = delete;
  WorkerNames& operator=(const WorkerNames&) = delete;

  std::set<std::string> Seen() {
    const std::lock_guard lock(mu_);
    return names_;
  }
  // Waits (20 s at most) until a worker has been about to open `name`.
  bool AwaitName(const std::string& name) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(20), [&] { return names_.contains(name); });
  }

 private:
  std::function<void(const std::string&)> onName_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::set<std::string> names_;
};

// Whether anything opened the watched directory or a file in it.
class OpenWatch {
 public:
  explicit OpenWatch(const std::string& dir) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ < 0 || ::inotify_add_watch(fd_, dir.c_str(), IN_OPEN) < 0) ADD_FAILURE() << "cannot watch " << dir;
  }
  ~OpenWatch() { ::close(fd_); }
  OpenWatch(const OpenWatch&) = delete;
  OpenWatch& operator=(const OpenWatch&) = delete;
  bool Opened() {
    char buf[4096];
    return ::read(fd_, buf, sizeof buf) > 0;
  }

 private:
  int fd_;
};

// Every path below `top`, links as themselves.
std::set<std::string> PathsBelow(const std::string& top) {
  std::set<std::string> paths;
  for (const auto& e : fs::recursive_directory_iterator(top)) paths.insert(e.path().string().substr(top.size()));
  return paths;
}

// A drive over top/tree and a place out of it, top/outside.
struct Scene {
  Scene() : Top(fs::canonical(NewScratchDir()).string()), Tree(Top + "/tree"), Outside(Top + "/outside") {
    fs::create_directory(Tree);
    fs::create_directory(Outside);
  }
  // A file of the tree, of a fixed time: runs that cross a minute list the same.
  void File(const std::string& path, const std::string& text = "x") const {
    std::ofstream(Tree + "/" + path) << text;
    const struct timespec times[2] = {{DefaultMTime, 0}, {DefaultMTime, 0}};
    ::utimensat(AT_FDCWD, (Tree + "/" + path).c_str(), times, 0);
  }
  std::string Top, Tree, Outside;
};

enum class Move { Out, OutAndReplaced, ToLink };

struct MoveCase {
  const char* Label;
  Move How;
  std::vector<std::string> Args;
};

void PrintTo(const MoveCase& c, std::ostream* os) { *os << c.Label; }

constexpr int FirstDir = 10;
constexpr int FirstMoved = 20;
constexpr int EndDir = 50;
constexpr int FilesEach = 3;

std::string DirName(int d) { return "d" + std::to_string(d); }

struct MoveRun {
  RunResult Result;
  std::set<std::string> Left;
  size_t MovedAhead = 0;  // moved directories a worker had read when they moved
};

// Directories d10..d49 of three files each; at the first erase (in d10,
// the first directory of the walk) d20..d49 are moved out of the drive,
// once the readahead has read what it may.
MoveRun RunWithMove(const MoveCase& c, const char* threads) {
  const ThreadsSetting setting(threads);
  const Scene scene;
  for (int d = FirstDir; d < EndDir; ++d) {
    fs::create_directory(scene.Tree + "/" + DirName(d));
    for (int f = 0; f < FilesEach; ++f) scene.File(DirName(d) + "/f" + std::to_string(f) + ".bak");
  }
  WorkerNames workers;
  DriveHooks hooks;
  FileServicesSetup setup = HookedSetup('X', scene.Tree, hooks);
  auto* drive = static_cast<HookedDrive*>(setup.Drives[0].Target.get());
  MoveRun out;
  bool moved = false;
  hooks.BeforeErase = [&](const std::string&, const std::string&) {
    if (moved) return 0;
    moved = true;
    SettleReadAhead(drive->Inner());
    for (int d = FirstMoved; d < EndDir; ++d) out.MovedAhead += workers.Seen().contains(DirName(d)) ? 1 : 0;
    for (int d = FirstMoved; d < EndDir; ++d) {
      const std::string in = scene.Tree + "/" + DirName(d);
      const std::string away = scene.Outside + "/" + DirName(d);
      EXPECT_EQ(::rename(in.c_str(), away.c_str()), 0) << in;
      if (c.How == Move::OutAndReplaced) {
        fs::create_directory(in);
        scene.File(DirName(d) + "/new.bak", "new");
      }
      if (c.How == Move::ToLink) {
        EXPECT_EQ(::symlink(away.c_str(), in.c_str()), 0) << in;
      }
    }
    return 0;
  };
  TestConsole screen;
  out.Result = RunHookedOn(std::move(setup), c.Args, screen, std::string(200, 'y'));
  EXPECT_TRUE(moved);
  out.Left = PathsBelow(scene.Top);
  for (int d = FirstMoved; d < EndDir; ++d) {
    for (int f = 0; f < FilesEach; ++f) {
      const std::string away = "/outside/" + DirName(d) + "/f" + std::to_string(f) + ".bak";
      EXPECT_TRUE(out.Left.contains(away)) << "erased outside the drive: " << away << ", DELVO_THREADS=" << threads;
    }
  }
  return out;
}

class ReadAheadMoves : public ::testing::TestWithParam<MoveCase> {};

TEST_P(ReadAheadMoves, NothingOutsideTheDriveIsErasedAndWhatTookTheirPlaceIsOffered) {
  const MoveCase& c = GetParam();
  const MoveRun one = RunWithMove(c, "1");
  EXPECT_EQ(one.Result.ExitCode, 0) << one.Result.Report;
  // What stayed in the drive went; so did every file put in place of a moved one.
  for (int d = FirstDir; d < FirstMoved; ++d) EXPECT_FALSE(one.Left.contains("/tree/" + DirName(d) + "/f0.bak")) << d;
  if (c.How == Move::OutAndReplaced) {
    EXPECT_EQ(Count(one.Result.Stdout, "new.bak"), static_cast<size_t>(EndDir - FirstMoved)) << one.Result.Stdout;
    EXPECT_FALSE(one.Left.contains("/tree/" + DirName(FirstMoved) + "/new.bak"));
  }
  for (const char* threads : {"2", "8"}) {
    const MoveRun many = RunWithMove(c, threads);
    EXPECT_GT(many.MovedAhead, 0u) << "no moved directory had been read ahead: the test shows nothing";
    EXPECT_EQ(many.Result.ExitCode, one.Result.ExitCode) << many.Result.Report;
    EXPECT_EQ(many.Result.Stdout, one.Result.Stdout) << "DELVO_THREADS=" << threads;
    EXPECT_EQ(many.Result.Notices, one.Result.Notices) << "DELVO_THREADS=" << threads;
    EXPECT_EQ(many.Left, one.Left) << "DELVO_THREADS=" << threads;
  }
}

INSTANTIATE_TEST_SUITE_P(Moves, ReadAheadMoves,
                         ::testing::Values(MoveCase{"out", Move::Out, {"x:\\*.bak", "/d"}},
                                           MoveCase{"out_and_replaced", Move::OutAndReplaced, {"x:\\*.bak", "/d"}},
                                           MoveCase{"to_a_link", Move::ToLink, {"x:\\*.bak", "/dy"}}),
                         [](const ::testing::TestParamInfo<MoveCase>& p) { return std::string(p.param.Label); });

// The walk is in a directory when another program moves it out of the
// drive: the files still to be erased there are left alone, and the run
// ends with 2 at the first of them.
TEST(ReadAheadChecks, NoFileIsErasedFromADirectoryMovedAwayAfterTheWalkEnteredIt) {
  for (const char* threads : {"1", "8"}) {
    const ThreadsSetting setting(threads);
    const Scene scene;
    fs::create_directory(scene.Tree + "/a");
    for (const char* f : {"a/f0.bak", "a/f1.bak", "a/f2.bak"}) scene.File(f);
    DriveHooks hooks;
    hooks.BeforeErase = [&](const std::string&, const std::string& name) {
      if (name == "f1.bak") {
        EXPECT_EQ(::rename((scene.Tree + "/a").c_str(), (scene.Outside + "/a").c_str()), 0);
      }
      return 0;
    };
    TestConsole screen;
    const RunResult r = RunHooked(scene.Tree, hooks, {"x:\\*.bak", "/dy"}, screen);
    EXPECT_EQ(r.ExitCode, FileNotFound) << threads;
    EXPECT_NE(r.Report.find("cannot delete x:\\a\\f1.bak"), std::string::npos) << r.Report;
    const std::set<std::string> left = PathsBelow(scene.Top);
    EXPECT_FALSE(left.contains("/outside/a/f0.bak")) << "erased before the move";
    EXPECT_TRUE(left.contains("/outside/a/f1.bak")) << "erased outside the drive, DELVO_THREADS=" << threads;
    EXPECT_TRUE(left.contains("/outside/a/f2.bak")) << threads;
  }
}

// A subdirectory swapped for a link to a directory out of the drive, after
// the walk read its parent: neither the walk (on one thread) nor a worker
// (on many) opens what the link names, or lists what it holds.
struct LinkCase {
  const char* Label;
  const char* Threads;
  bool AtWorker;  // swapped right before a worker opens it; else before the walk does
};

void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.Label; }

class ReadAheadLinks : public ::testing::TestWithParam<LinkCase> {};

TEST_P(ReadAheadLinks, WhatALinkNamesIsNeverOpened) {
  const LinkCase& c = GetParam();
  const ThreadsSetting setting(c.Threads);
  const Scene scene;
  fs::create_directory(scene.Tree + "/a");
  fs::create_directory(scene.Tree + "/b");
  scene.File("a/mine.txt");
  scene.File("b/other.txt");
  fs::create_directory(scene.Outside + "/secret");
  std::ofstream(scene.Outside + "/secret/secret.txt") << "s";
  bool swapped = false;
  const auto swap = [&] {
    swapped = true;
    fs::remove_all(scene.Tree + "/a");
    EXPECT_EQ(::symlink((scene.Outside + "/secret").c_str(), (scene.Tree + "/a").c_str()), 0);
  };
  OpenWatch watch(scene.Outside + "/secret");
  WorkerNames workers([&](const std::string& name) {
    if (c.AtWorker && name == "a") swap();
  });
  DriveHooks hooks;
  FileServicesSetup setup = HookedSetup('X', scene.Tree, hooks);
  auto* drive = static_cast<HookedDrive*>(setup.Drives[0].Target.get());
  hooks.BeforeOpenSub = [&](const std::string& dir, const std::string& name) {
    if (dir != scene.Tree || name != "a") return;
    if (!c.AtWorker) return swap();
    // "a" comes first in walk order, and so to the workers: the walk goes
    // there once a worker has tried it.
    EXPECT_TRUE(workers.AwaitName("a"));
    SettleReadAhead(drive->Inner());
  };
  TestConsole screen;
  const RunResult r = RunHookedOn(std::move(setup), {"x:\\*.txt"}, screen);
  EXPECT_EQ(r.ExitCode, 0) << r.Report;
  EXPECT_TRUE(swapped);
  EXPECT_FALSE(watch.Opened()) << "a directory out of the drive was opened through a link";
  EXPECT_EQ(r.Stdout.find("secret.txt"), std::string::npos) << r.Stdout;
  EXPECT_NE(r.Stdout.find("other.txt"), std::string::npos) << r.Stdout;
}

INSTANTIATE_TEST_SUITE_P(Opens, ReadAheadLinks,
                         ::testing::Values(LinkCase{"walk_on_one_thread", "1", false},
                                           LinkCase{"worker", "4", true}),
                         [](const ::testing::TestParamInfo<LinkCase>& p) { return std::string(p.param.Label); });

}  // namespace
}  // namespace delvo::testing
