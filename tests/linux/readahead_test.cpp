// Reading ahead on many threads changes nothing a run shows or does: the same
// output as on one thread, byte for byte, the same erases, a delete run that
// looks each entry up when it offers it, and no thread left when a run ends.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "dos/break_flag.h"
#include "dos/dos_error.h"
#include "linux/host_drive_linux.h"
#include "support/fixture.h"
#include "support/hooked_drive.h"
#include "support/test_names.h"
#include "support/threads_setting.h"

namespace delvo::testing {
namespace {

// A tree of a few thousand files in some hundreds of directories, the same on
// every call: names differing only in case, hidden and read-only entries,
// empty directories, heads that /K tags, sizes and times of all kinds.
void MakeGeneratedTree(const std::string& root) {
  static const char* const exts[] = {"txt", "TXT", "exe", "bak", "Bak", "c", "", "tar.gz", "EXE"};
  static const char* const heads[] = {"MZ..PKLITE Copr.", "MZ....LZ91", "MZ......HLSQZ", "plain text"};
  uint64_t seed = 12345;
  const auto next = [&seed] {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<unsigned>(seed >> 33);
  };
  std::vector<std::string> dirs = {root, root + "/d1"};
  ::mkdir(dirs[1].c_str(), 0755);
  for (int d = 0; d < 300; ++d) {
    const std::string& parent = dirs[next() % dirs.size()];
    std::string name = (next() % 5 == 0 ? "D" : "d") + std::to_string(d % 40);
    if (next() % 7 == 0) name = "." + name;
    const std::string dir = parent + "/" + name;
    if (::mkdir(dir.c_str(), 0755) == 0) dirs.push_back(dir);
  }
  for (int f = 0; f < 3000; ++f) {
    const std::string& dir = dirs[next() % dirs.size()];
    const std::string ext = exts[next() % (sizeof exts / sizeof *exts)];
    std::string name = (next() % 3 == 0 ? "F" : "f") + std::to_string(next() % 400);
    if (next() % 11 == 0) name = "." + name;
    if (!ext.empty()) name += "." + ext;
    const std::string path = dir + "/" + name;
    std::ofstream(path, std::ios::binary) << heads[next() % 4] << std::string(next() % 300, 'x');
    const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(315532800 + next() % 900000000), 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
    if (next() % 13 == 0) ::chmod(path.c_str(), 0444);
  }
}

// Runs the binary with DELVO_THREADS set to each value (and `openFiles`,
// when set, as its descriptor limit); all must agree with the first on
// standard output, standard error and exit code.
void ExpectSameOnThreads(const std::string& root, const std::vector<std::string>& args, const std::string& input = {},
                         int openFiles = 0) {
  BinaryResult first;
  for (const char* threads : {"1", "2", "8"}) {
    const BinaryResult r = RunBinary({.Args = args,
                                      .Env = {{"DELVO_DRIVES", "X:=" + root}, {"DELVO_THREADS", threads}},
                                      .Cwd = root,
                                      .Input = input,
                                      .OpenFiles = openFiles});
    EXPECT_EQ(r.Stderr.find("too many open files"), std::string::npos) << "DELVO_THREADS=" << threads << r.Stderr;
    if (std::string(threads) == "1") {
      first = r;
      EXPECT_EQ(r.ExitCode, 0) << r.Stderr;
      EXPECT_NE(r.Stdout.find("file(s)"), std::string::npos) << r.Stdout;
      continue;
    }
    EXPECT_EQ(r.ExitCode, first.ExitCode) << threads;
    EXPECT_EQ(r.Stdout, first.Stdout) << "DELVO_THREADS=" << threads << " " << args[0];
    EXPECT_EQ(r.Stderr, first.Stderr) << "DELVO_THREADS=" << threads << " " << args[0];
  }
}

// One directory large enough to be looked up ahead in chunks, beside a
// few small ones: plain files of every case and kind, read-only and hidden
// ones, subdirectories, and links to a file, a directory and nowhere.
void MakeLargeDirectory(const std::string& root) {
  static const char* const exts[] = {"txt", "TXT", "Txt", "exe", "bak", ""};
  const std::string big = root + "/big";
  ::mkdir(big.c_str(), 0755);
  for (int i = 0; i < 5000; ++i) {
    std::string name = (i % 4 == 0 ? "F" : "f") + std::to_string(i * 7919 % 10007);
    if (i % 17 == 0) name = "." + name;
    const std::string ext = exts[i % 6];
    if (!ext.empty()) name += "." + ext;
    const std::string path = big + "/" + name;
    if (i % 250 == 0) {
      ::mkdir(path.c_str(), 0755);
      std::ofstream(path + "/inner.txt") << i;
      continue;
    }
    std::ofstream(path, std::ios::binary) << std::string(static_cast<size_t>(i % 97), 'x');
    const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(315532800 + i * 86413), 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
    if (i % 13 == 0) ::chmod(path.c_str(), 0444);
  }
  ::symlink("f0.txt", (big + "/link-file.txt").c_str());
  ::symlink(".", (big + "/link-dir.txt").c_str());
  ::symlink("nowhere", (big + "/link-none.txt").c_str());
  std::ofstream(root + "/small.txt") << "s";
}

class ReadAheadLargeDirectory : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(ReadAheadLargeDirectory, ManyThreadsListAsOneDoesByteForByte) {
  const std::string root = NewScratchDir();
  MakeLargeDirectory(root);
  ExpectSameOnThreads(root, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Switches, ReadAheadLargeDirectory,
                         ::testing::Values(std::vector<std::string>{"x:\\*.txt"},
                                           std::vector<std::string>{"x:\\", "/f"},
                                           std::vector<std::string>{"x:\\big\\F1*.*", "/c", "/z"}),
                         WordsName());

class ReadAheadListing : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(ReadAheadListing, ManyThreadsListAsOneDoesByteForByte) {
  const std::string root = NewScratchDir();
  MakeGeneratedTree(root);
  ExpectSameOnThreads(root, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Switches, ReadAheadListing,
                         ::testing::Values(std::vector<std::string>{"x:\\*.txt"},
                                           std::vector<std::string>{"x:\\", "/f"},
                                           std::vector<std::string>{"x:\\*.exe", "/k"},
                                           std::vector<std::string>{"x:\\d1\\*.*", "/c", "/z", "/f"},
                                           std::vector<std::string>{"x:\\F1*.B?K"}),
                         WordsName());

// A delete run on one thread and on eight (`openFiles`, when set, the
// descriptor limit) asks the same questions, takes the same answers (lines
// on standard input) and erases the very same files.
void ExpectSameErasesOnThreads(int openFiles = 0) {
  std::string answers;
  for (int i = 0; i < 2000; ++i) answers += i % 3 == 1 ? "n\n" : "y\n";
  std::vector<std::set<std::string>> left;
  std::vector<std::string> outputs;
  for (const char* threads : {"1", "8"}) {
    const std::string root = NewScratchDir();
    MakeGeneratedTree(root);
    const BinaryResult r = RunBinary({.Args = {"x:\\*.bak", "/d"},
                                      .Env = {{"DELVO_DRIVES", "X:=" + root}, {"DELVO_THREADS", threads}},
                                      .Cwd = root,
                                      .Input = answers,
                                      .OpenFiles = openFiles});
    EXPECT_EQ(r.ExitCode, 0) << r.Stderr;
    outputs.push_back(r.Stdout + r.Stderr);
    std::set<std::string> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
      files.insert(e.path().string().substr(root.size()));
    }
    left.push_back(files);
  }
  EXPECT_NE(outputs[0].find("File Deleted"), std::string::npos);
  EXPECT_EQ(outputs[0].find("too many open files"), std::string::npos) << outputs[0];
  EXPECT_EQ(outputs[1], outputs[0]);
  EXPECT_EQ(left[1], left[0]);
}

TEST(ReadAhead, DeleteRunErasesWhatOneThreadErases) { ExpectSameErasesOnThreads(); }

// Under a descriptor limit of 20 the readahead takes only what the walk
// leaves, and gives up where none is left: every thread count finds, says
// and erases what one thread does, and nothing runs out of descriptors.
struct LimitCase {
  const char* Label;
  std::vector<std::string> Args;
};

void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.Label; }

class ReadAheadUnderALimit : public ::testing::TestWithParam<LimitCase> {};

TEST_P(ReadAheadUnderALimit, ManyThreadsRunAsOneDoesByteForByte) {
  const std::string root = NewScratchDir();
  MakeGeneratedTree(root);
  MakeLargeDirectory(root + "/d1");
  ExpectSameOnThreads(root, GetParam().Args, {}, 20);
}

INSTANTIATE_TEST_SUITE_P(Switches, ReadAheadUnderALimit,
                         ::testing::Values(LimitCase{"txt", {"x:\\*.txt"}},
                                           LimitCase{"all_with_directories", {"x:\\", "/f"}},
                                           LimitCase{"packed_exe", {"x:\\*.exe", "/k"}}),
                         [](const ::testing::TestParamInfo<LimitCase>& p) { return std::string(p.param.Label); });

TEST(ReadAheadUnderALimit, DeleteRunErasesWhatOneThreadErases) { ExpectSameErasesOnThreads(20); }

// Runs the binary as the unprivileged user (uid 65534) on drive C: over `dir`.
BinaryResult RunAsNobody(const std::string& binary, const std::string& dir, const std::vector<std::string>& args,
                         const std::string& threads) {
  return RunBinary({.Args = args,
                    .Env = {{"DELVO_DRIVES", "C:=" + dir}, {"DELVO_THREADS", threads}},
                    .Cwd = dir,
                    .Binary = binary,
                    .AsNobody = true});
}

// Case twins, links of every kind and directories that cannot be read or
// entered: on many threads the same listing and the same notices, in the
// same places, as on one.
TEST(ReadAhead, TwinsLinksAndUnreadableDirectoriesListAsOnOneThread) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make directories another user cannot read";
  const OpenScratchDir scratch;
  const std::string& top = scratch.Path();
  const std::string tree = top + "/tree";
  ASSERT_EQ(::mkdir(tree.c_str(), 0755), 0);
  MakeGeneratedTree(tree);
  for (const char* d : {"/Twin", "/twin", "/twin/Sub", "/twin/sub", "/secret", "/secret/in", "/noexec", "/noexec/inner"}) {
    ASSERT_EQ(::mkdir((tree + d).c_str(), 0755), 0) << d;
  }
  for (const char* f : {"/Twin/a.txt", "/twin/a.txt", "/twin/A.TXT", "/twin/Sub/b.txt", "/twin/sub/b.txt",
                        "/secret/s.txt", "/secret/in/t.txt", "/noexec/n.txt", "/noexec/inner/i.txt"}) {
    std::ofstream(tree + f) << "x";
  }
  // A plain file the user may not open: /K says so, in its place.
  std::ofstream(tree + "/twin/private.exe") << "MZ..PKLITE";
  ASSERT_EQ(::chmod((tree + "/twin/private.exe").c_str(), 0600), 0);
  ASSERT_EQ(::symlink("Twin", (tree + "/dirlink.txt").c_str()), 0);
  ASSERT_EQ(::symlink("Twin/a.txt", (tree + "/twin/filelink.txt").c_str()), 0);
  ASSERT_EQ(::symlink("nowhere", (tree + "/twin/dangling.txt").c_str()), 0);
  ASSERT_EQ(::symlink("/", (tree + "/d1/root.txt").c_str()), 0);
  ASSERT_EQ(::chmod((tree + "/secret").c_str(), 0700), 0);  // neither read nor entered
  ASSERT_EQ(::chmod((tree + "/noexec").c_str(), 0444), 0);  // names read, nothing looked up or entered
  const std::string binary = top + "/delvo";
  std::filesystem::copy_file(DELVO_BINARY, binary);
  ASSERT_EQ(::chmod(binary.c_str(), 0755), 0);

  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"*.txt"}, std::vector<std::string>{"\\", "/f"}, std::vector<std::string>{"*.*", "/k"}}) {
    const BinaryResult one = RunAsNobody(binary, tree, args, "1");
    EXPECT_EQ(one.ExitCode, 0) << one.Stderr;
    EXPECT_NE(one.Stderr.find("cannot read \\secret\\: access denied"), std::string::npos) << one.Stderr;
    EXPECT_NE(one.Stderr.find("cannot read \\noexec\\: access denied"), std::string::npos) << one.Stderr;
    if (args.back() == "/k") {
      EXPECT_NE(one.Stderr.find("cannot read \\twin\\private.exe: access denied"), std::string::npos) << one.Stderr;
    }
    for (const char* threads : {"3", "8"}) {
      const BinaryResult many = RunAsNobody(binary, tree, args, threads);
      EXPECT_EQ(many.ExitCode, one.ExitCode) << args[0] << " " << threads;
      EXPECT_EQ(many.Stdout, one.Stdout) << args[0] << " " << threads;
      EXPECT_EQ(many.Stderr, one.Stderr) << args[0] << " " << threads;
    }
  }
  ::chmod((tree + "/noexec").c_str(), 0755);
}

// Readahead workers held back in the worker hook until the test releases
// them; the wait runs out (after 20 s) only for a walk that waits on them.
class StalledWorkers {
 public:
  StalledWorkers() {
    SetReadAheadWorkerHook([this](const char*) {
      std::unique_lock lock(mu_);
      stalled_ = true;
      cv_.notify_all();
      if (!cv_.wait_for(lock, std::chrono::seconds(20), [this] { return released_; })) timedOut_ = true;
    });
  }
  ~StalledWorkers() { SetReadAheadWorkerHook({}); }
  StalledWorkers(const StalledWorkers&) = delete;
  StalledWorkers& operator=(const StalledWorkers&) = delete;

  // Called by the walk: returns once a worker is held.
  void AwaitOne() {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, std::chrono::seconds(20), [this] { return stalled_; });
  }
  void Release() {
    const std::lock_guard lock(mu_);
    released_ = true;
    cv_.notify_all();
  }
  bool Stalled() {
    const std::lock_guard lock(mu_);
    return stalled_;
  }
  bool TimedOut() {
    const std::lock_guard lock(mu_);
    return timedOut_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = false;
  bool stalled_ = false;
  bool timedOut_ = false;
};

// A worker that has lost its processor (to other programs, for as long as
// they like) never holds up the walk: the walk waits a little for a
// directory being read ahead, then reads it itself. Here the workers are
// held back until the walk has opened every directory, which it can only do
// by not waiting on them.
TEST(ReadAhead, WalkReadsItselfWhatAStalledWorkerIsReading) {
  const ThreadsSetting threads("4");
  const std::string root = MakeTree({{"a/one.txt"}, {"b/two.txt"}, {"c/three.txt"}});
  StalledWorkers workers;
  DriveHooks hooks;
  hooks.BeforeOpenSub = [&](const std::string& dir, const std::string& name) {
    if (dir != root) return;
    // The walk goes into "a" only once a worker is reading it ("a" comes
    // first in the walk's order, and so in the workers').
    if (name == "a") workers.AwaitOne();
    if (name == "c") workers.Release();
  };
  TestConsole screen;
  const RunResult r = RunHooked(root, hooks, {"x:\\*.txt"}, screen);
  EXPECT_EQ(r.ExitCode, 0) << r.Report;
  EXPECT_TRUE(workers.Stalled()) << "no worker read ahead";
  EXPECT_FALSE(workers.TimedOut()) << "the walk waited on a stalled worker";
  EXPECT_NE(r.Stdout.find("3 file(s) found"), std::string::npos) << r.Stdout;
}

// The same for the lookups ahead of a large directory: a chunk that a
// stalled worker is looking up is looked up by the walk itself.
TEST(ReadAhead, WalkLooksUpItselfWhatAStalledWorkerIsLookingUp) {
  const ThreadsSetting threads("4");
  const std::string root = NewScratchDir();
  for (int i = 0; i < 3000; ++i) std::ofstream(root + "/f" + std::to_string(10000 + i) + ".txt") << "x";
  StalledWorkers workers;
  DriveHooks hooks;
  hooks.OnStat = [&](const std::string&, const std::string& name) {
    // The first lookup of the walk comes once a worker is looking up the
    // first chunk; the last releases the workers.
    if (name == "f10000.txt") workers.AwaitOne();
    if (name == "f12999.txt") workers.Release();
  };
  TestConsole screen;
  const RunResult r = RunHooked(root, hooks, {"x:\\*.txt"}, screen);
  EXPECT_EQ(r.ExitCode, 0) << r.Report;
  EXPECT_TRUE(workers.Stalled()) << "no worker looked up ahead";
  EXPECT_FALSE(workers.TimedOut()) << "the walk waited on a stalled worker";
  EXPECT_NE(r.Stdout.find("3000 file(s) found occupying 3000 byte(s)"), std::string::npos) << r.Stdout;
}

size_t ThreadsOfThisProcess() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// A drive whose files are replaced or removed by another program after the
// readahead read their directory and before the walk gets there: a delete run
// looks each entry up as it offers it, so what is listed and erased is the
// file as it is then, never what the readahead saw.
TEST(ReadAhead, DeleteRunLooksEntriesUpWhenItOffersThem) {
  const ThreadsSetting threads("4");
  const std::string root = MakeTree({{"a/keep.txt"}, {"sub/gone.bak"}, {"sub/swapped.bak", 3}, {"sub/z.bak"}});
  DriveHooks hooks;
  FileServicesSetup setup = HookedSetup('X', root, hooks);
  auto* drive = static_cast<HookedDrive*>(setup.Drives[0].Target.get());
  bool changed = false;
  hooks.BeforeOpenSub = [&](const std::string& dir, const std::string& name) {
    if (dir != root || name != "a") return;
    // "sub" comes after "a": by now it has been read ahead, and looked up.
    SettleReadAhead(drive->Inner());
    ASSERT_EQ(::unlink((root + "/sub/gone.bak").c_str()), 0);
    ASSERT_EQ(::unlink((root + "/sub/swapped.bak").c_str()), 0);
    std::ofstream(root + "/sub/swapped.bak") << "a longer file";
    changed = true;
  };
  TestConsole screen;
  const RunResult result = RunHookedOn(std::move(setup), {"x:\\*.bak", "/dy"}, screen);
  ASSERT_TRUE(changed);
  EXPECT_EQ(result.ExitCode, 0) << result.Report;
  EXPECT_EQ(result.Stdout.find("gone.bak"), std::string::npos) << result.Stdout;
  EXPECT_NE(result.Stdout.find("swapped.bak        13"), std::string::npos) << result.Stdout;
  EXPECT_NE(result.Stdout.find("2 file(s) deleted for 14 total byte(s)"), std::string::npos) << result.Stdout;
  EXPECT_FALSE(Exists(root + "/sub/swapped.bak"));
  EXPECT_FALSE(Exists(root + "/sub/z.bak"));
}

// The readahead's threads block every signal, so that Ctrl-C, a terminal
// resize or a termination signal reaches the walk's thread, which may be
// waiting for a key.
TEST(ReadAhead, WorkersTakeNoSignal) {
  const ThreadsSetting threads("4");
  const std::string root = MakeTree({{"a/x.txt"}, {"b/y.txt"}, {"c/z.txt"}});
  // SigBlk of each thread but this one, as seen at each directory the walk opens
  // (the workers start as the walk gives them work).
  std::map<std::string, std::string> masks;
  DriveHooks hooks;
  hooks.BeforeOpenSub = [&](const std::string&, const std::string&) {
    const std::string self = std::to_string(::gettid());
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
      if (e.path().filename() == self) continue;
      std::ifstream status(e.path() / "status");
      for (std::string line; std::getline(status, line);) {
        if (line.rfind("SigBlk:", 0) == 0) {
          masks[e.path().filename()] = line.substr(line.find_first_not_of(" \t", 7));
        }
      }
    }
  };
  TestConsole screen;
  const RunResult r = RunHooked(root, hooks, {"x:\\*.txt"}, screen);
  EXPECT_EQ(r.ExitCode, 0) << r.Report;
  ASSERT_FALSE(masks.empty()) << "no worker ran";
  for (const auto& [tid, mask] : masks) {
    const unsigned long long bits = std::stoull(mask, nullptr, 16);
    for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGWINCH, SIGCONT}) {
      EXPECT_NE(bits & (1ull << (sig - 1)), 0u) << "signal " << sig << " not blocked: " << mask;
    }
  }
}

// However a run ends (Esc at a question, Ctrl-C, a failed erase, or at its
// end), the readahead's threads are stopped and joined with it.
struct EndCase {
  const char* Label;
  std::vector<std::string> Args;
  std::string Keys;
  bool BreakInWalk;
  int FailErase;
  int ExitCode;
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.Label; }

class ReadAheadEnd : public ::testing::TestWithParam<EndCase> {};

TEST_P(ReadAheadEnd, LeavesNoThreadRunning) {
  const EndCase& c = GetParam();
  const ThreadsSetting threads("6");
  std::vector<TreeEntry> entries;
  for (int d = 0; d < 40; ++d) {
    for (int f = 0; f < 5; ++f) entries.push_back({"d" + std::to_string(d) + "/s/f" + std::to_string(f) + ".bak"});
  }
  const std::string root = MakeTree(entries);
  const size_t before = ThreadsOfThisProcess();
  size_t during = 0;
  int opened = 0;
  DriveHooks hooks;
  hooks.BeforeOpenSub = [&](const std::string&, const std::string&) {
    during = std::max(during, ThreadsOfThisProcess());
    if (c.BreakInWalk && ++opened == 20) RequestBreak();
  };
  if (c.FailErase != 0) hooks.BeforeErase = [&c](const std::string&, const std::string&) { return c.FailErase; };
  TestConsole screen;
  const RunResult r = RunHooked(root, hooks, c.Args, screen, c.Keys);
  EXPECT_EQ(r.ExitCode, c.ExitCode) << r.Report;
  EXPECT_GT(during, before) << "the readahead ran on threads of its own";
  // A joined thread is gone, but the kernel may take a moment after the
  // join to take it out of /proc: a thread left running never goes.
  for (int i = 0; i < 5000 && ThreadsOfThisProcess() != before; ++i) ::usleep(1000);
  EXPECT_EQ(ThreadsOfThisProcess(), before);
  ClearBreak();
}

INSTANTIATE_TEST_SUITE_P(
    Ends, ReadAheadEnd,
    ::testing::Values(EndCase{"finished", {"x:\\*.bak"}, "", false, 0, 0},
                      EndCase{"esc_at_question", {"x:\\*.bak", "/d"}, "\x1b", false, 0, 0},
                      EndCase{"ctrl_c", {"x:\\*.bak"}, "", true, 0, 255},
                      EndCase{"failed_erase", {"x:\\*.bak", "/dy"}, "", false, AccessDenied, AccessDenied}),
    [](const ::testing::TestParamInfo<EndCase>& p) { return std::string(p.param.Label); });

}  // namespace
}  // namespace delvo::testing
