// The readahead of Windows host drives: a tree of some hundreds of
// directories lists and erases the same on one thread as on many, and no
// worker is left once the walk and its drive are gone.
#include <gtest/gtest.h>
#include <windows.h>
#include <tlhelp32.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "dos/dos_types.h"
#include "dos/drive.h"
#include "support/fixture.h"
#include "support/test_names.h"
#include "windows/host_drive_windows.h"

namespace delvo::testing {
namespace {

namespace fs = std::filesystem;

// Sets the last write time of a file or directory to `unix` seconds.
void SetTime(const fs::path& p, int64_t unix) {
  const HANDLE h = ::CreateFileW(p.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << p;
  const uint64_t ticks = static_cast<uint64_t>(unix + 11644473600LL) * 10000000u;
  const FILETIME ft{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  EXPECT_TRUE(::SetFileTime(h, nullptr, nullptr, &ft)) << p;
  ::CloseHandle(h);
}

// 8 directories, 8 in each, 4 in each of those (328 in all), with files of
// every case and a few hidden ones, made the same way each time.
void MakeGeneratedTree(const std::string& root) {
  uint32_t seed = 12345;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 8) & 0xFFFFFF; };
  static const char* const exts[] = {"txt", "TXT", "bak", "Bak", "c", ""};
  std::vector<fs::path> dirs;
  for (int a = 0; a < 8; ++a) {
    const fs::path da = fs::path(root) / ((a % 2 == 0 ? "D" : "d") + std::to_string(a));
    dirs.push_back(da);
    for (int b = 0; b < 8; ++b) {
      const fs::path db = da / ("s" + std::to_string(b));
      dirs.push_back(db);
      for (int c = 0; c < 4; ++c) dirs.push_back(db / ("Leaf" + std::to_string(c)));
    }
  }
  dirs.push_back(fs::path(root));
  for (const fs::path& d : dirs) fs::create_directories(d);
  for (const fs::path& d : dirs) {
    for (int f = 0; f < 2; ++f) {
      std::string name = (next() % 3 == 0 ? "F" : "f") + std::to_string(next() % 50);
      const std::string ext = exts[next() % (sizeof exts / sizeof *exts)];
      if (!ext.empty()) name += "." + ext;
      const fs::path p = d / name;
      std::ofstream(p, std::ios::binary) << std::string(next() % 300, 'x');
      SetTime(p, 946684800 + static_cast<int64_t>(next() % 90000) * 3600);
      if (next() % 9 == 0) ::SetFileAttributesW(p.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE);
    }
  }
  for (const fs::path& d : dirs) SetTime(d, 1262304000);
}

// Every path under `root`, for what a run left.
std::set<std::string> TreeOf(const std::string& root) {
  std::set<std::string> paths;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    paths.insert(fs::relative(e.path(), root).generic_string());
  }
  return paths;
}

// A run's words; each run gets a fresh tree, so that a delete run starts
// from the same tree on every thread count.
class ReadAheadWindows : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(ReadAheadWindows, ManyThreadsRunAsOneDoesByteForByte) {
  BinaryResult first;
  std::set<std::string> firstLeft;
  for (const char* threads : {"1", "2", "8"}) {
    const std::string root = NewScratchDir();
    MakeGeneratedTree(root);
    const BinaryResult r =
        RunBinary({GetParam(), {{"DELVO_DRIVES", "T:=" + root}, {"DELVO_THREADS", threads}}, root, {}});
    const std::set<std::string> left = TreeOf(root);
    if (std::string(threads) == "1") {
      first = r;
      firstLeft = left;
      EXPECT_EQ(r.ExitCode, 0) << r.Stderr;
      EXPECT_NE(r.Stdout.find("file(s)"), std::string::npos) << r.Stdout;
      continue;
    }
    EXPECT_EQ(r.ExitCode, first.ExitCode) << "DELVO_THREADS=" << threads;
    // Whole listings: told apart at their first difference.
    const auto at = std::mismatch(r.Stdout.begin(), r.Stdout.end(), first.Stdout.begin(), first.Stdout.end());
    EXPECT_TRUE(r.Stdout == first.Stdout) << "DELVO_THREADS=" << threads << " differs from one thread at: "
                                          << std::string(at.first, r.Stdout.end()).substr(0, 300);
    EXPECT_EQ(r.Stderr, first.Stderr) << "DELVO_THREADS=" << threads;
    EXPECT_TRUE(left == firstLeft) << "DELVO_THREADS=" << threads << " left another tree";
  }
}

INSTANTIATE_TEST_SUITE_P(Switches, ReadAheadWindows,
                         ::testing::Values(std::vector<std::string>{"t:\\*.*", "/f"},
                                           std::vector<std::string>{"t:\\d3\\*.TXT", "/c"},
                                           std::vector<std::string>{"t:\\*.bak", "/dy"}),
                         WordsName());

// DELVO_THREADS for the drives made while it lives.
class ThreadsSetting {
 public:
  explicit ThreadsSetting(const char* value) { ::_putenv_s("DELVO_THREADS", value); }
  ~ThreadsSetting() { ::_putenv_s("DELVO_THREADS", ""); }
  ThreadsSetting(const ThreadsSetting&) = delete;
  ThreadsSetting& operator=(const ThreadsSetting&) = delete;
};

size_t IndexOf(const DirectoryHandle& dir, const std::string& name) {
  for (size_t i = 0; i < dir.Count(); ++i) {
    if (dir.NameAt(i) == name) return i;
  }
  ADD_FAILURE() << name << " not listed";
  return 0;
}

// A directory turned into a file after the readahead read it: the walk
// checks the entry before it takes what was read ahead, and never enters it.
TEST(ReadAheadWindowsChanges, WalkNeverEntersWhatIsNoLongerADirectory) {
  const ThreadsSetting threads("4");
  const std::string root = MakeTree({{"a/inner.bak"}, {"b/other.bak"}});
  const auto drive = MakeHostDrive(root);
  drive->ExpectTreeWalk("*.*", false);
  const auto top = drive->OpenRoot();
  ASSERT_NE(top, nullptr);
  SettleReadAhead(*drive);
  fs::remove_all(fs::path(root) / "a");
  std::ofstream(fs::path(root) / "a") << "now a file";
  EXPECT_EQ(top->OpenSub(IndexOf(*top, "a")), nullptr);
  EXPECT_EQ(top->OpenError(), 0);
  const auto b = top->OpenSub(IndexOf(*top, "b"));
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->Count(), 3u);
}

// A directory moved away after the readahead read it, and another of the
// same name made in its place: the walk takes what was read ahead only
// while the entry is that very directory, so it lists the new one.
TEST(ReadAheadWindowsChanges, WalkReadsTheDirectoryThatTookTheReadOnesPlace) {
  const ThreadsSetting threads("4");
  const std::string root = MakeTree({{"a/old.bak"}, {"b/other.bak"}});
  const std::string away = NewScratchDir() + "/a";
  const auto drive = MakeHostDrive(root);
  drive->ExpectTreeWalk("*.*", false);
  const auto top = drive->OpenRoot();
  ASSERT_NE(top, nullptr);
  SettleReadAhead(*drive);
  fs::rename(fs::path(root) / "a", away);
  fs::create_directory(fs::path(root) / "a");
  std::ofstream(fs::path(root) / "a" / "new.bak") << "new";
  const auto a = top->OpenSub(IndexOf(*top, "a"));
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(a->Count(), 3u);
  EXPECT_EQ(a->NameAt(2), "new.bak");
  EXPECT_TRUE(fs::exists(fs::path(away) / "old.bak"));
}

// Whether the directory lists `name`.
bool Lists(const DirectoryHandle& dir, const std::string& name) {
  for (size_t i = 0; i < dir.Count(); ++i) {
    if (dir.NameAt(i) == name) return true;
  }
  return false;
}

// Files removed or rewritten after the readahead read their directory: a
// delete run looks each entry up as it offers it, so what it lists and
// erases is the file as it is then, never what the readahead saw. (Wine
// tells a directory's change time as its creation time, so there the
// removal makes the directory another and the walk reads it afresh.)
TEST(ReadAheadWindowsChanges, DeleteRunLooksEntriesUpWhenItOffersThem) {
  const ThreadsSetting threads("4");
  const std::string root = MakeTree({{"sub/gone.bak"}, {"sub/swapped.bak", 3}, {"sub/z.bak"}});
  const auto drive = MakeHostDrive(root);
  ASSERT_EQ(drive->PrepareForWriting(), 0);
  drive->ExpectTreeWalk("*.bak", false);
  const auto top = drive->OpenRoot();
  ASSERT_NE(top, nullptr);
  SettleReadAhead(*drive);
  fs::remove(fs::path(root) / "sub" / "gone.bak");
  std::ofstream(fs::path(root) / "sub" / "swapped.bak", std::ios::binary | std::ios::trunc) << "seven!!";
  const auto sub = top->OpenSub(IndexOf(*top, "sub"));
  ASSERT_NE(sub, nullptr);
  SearchRec s;
  if (Lists(*sub, "gone.bak")) {
    EXPECT_FALSE(sub->Stat(IndexOf(*sub, "gone.bak"), s));
    EXPECT_EQ(sub->Erase(IndexOf(*sub, "gone.bak")), EntryChanged);
  }
  ASSERT_TRUE(sub->Stat(IndexOf(*sub, "swapped.bak"), s));
  EXPECT_EQ(s.Size, 7);
  EXPECT_EQ(sub->ReadError(), 0);
}

// The threads of this process, as the system lists them.
size_t ThreadsOfThisProcess() {
  const HANDLE snap = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snap == INVALID_HANDLE_VALUE) return 0;
  size_t n = 0;
  THREADENTRY32 te{};
  te.dwSize = sizeof te;
  for (BOOL more = ::Thread32First(snap, &te); more; more = ::Thread32Next(snap, &te)) {
    if (te.th32OwnerProcessID == ::GetCurrentProcessId()) ++n;
  }
  ::CloseHandle(snap);
  return n;
}

// Walks the tree below `dir` as a tree walk does, in entry order, and
// notes each name and the most threads seen while it went.
void Walk(DirectoryHandle& dir, const std::string& prefix, std::vector<std::string>& names, size_t& most) {
  for (size_t i = 0; i < dir.Count(); ++i) {
    const std::string name(dir.NameAt(i));
    if (name == "." || name == "..") continue;
    names.push_back(prefix + name);
    if (!dir.IsDirectoryAt(i)) continue;
    if (names.size() < 64) most = std::max(most, ThreadsOfThisProcess());
    const std::unique_ptr<DirectoryHandle> sub = dir.OpenSub(i);
    ASSERT_NE(sub, nullptr) << prefix + name;
    Walk(*sub, prefix + name + "\\", names, most);
  }
}

// Whether the walk ends at its last entry or leaves the tree halfway (Esc,
// Ctrl-C), the workers are stopped and joined with the drive.
class ReadAheadWindowsEnd : public ::testing::TestWithParam<bool> {};

TEST_P(ReadAheadWindowsEnd, LeavesNoThreadRunning) {
  const bool halfway = GetParam();
  const std::string root = NewScratchDir();
  MakeGeneratedTree(root);
  std::vector<std::string> alone;
  {
    const ThreadsSetting threads("1");
    const auto drive = MakeHostDrive(root);
    drive->ExpectTreeWalk("*.*", false);
    const auto top = drive->OpenRoot();
    ASSERT_NE(top, nullptr);
    size_t most = 0;
    Walk(*top, "", alone, most);
  }
  const size_t before = ThreadsOfThisProcess();
  ASSERT_GT(before, 0u);
  size_t most = 0;
  {
    const ThreadsSetting threads("6");
    const auto drive = MakeHostDrive(root);
    drive->ExpectTreeWalk("*.*", false);
    const auto top = drive->OpenRoot();
    ASSERT_NE(top, nullptr);
    std::vector<std::string> names;
    if (halfway) {
      // Into the first directory's first subdirectory, and out: all else
      // read ahead meanwhile is let go.
      size_t i = 0;
      while (i < top->Count() && !top->IsDirectoryAt(i)) ++i;
      ASSERT_LT(i, top->Count());
      const auto sub = top->OpenSub(i);
      ASSERT_NE(sub, nullptr);
      most = ThreadsOfThisProcess();
    } else {
      Walk(*top, "", names, most);
      EXPECT_EQ(names, alone);
    }
  }
  EXPECT_GT(most, before) << "the readahead ran on threads of its own";
  // A joined thread is gone, but the system may take a moment after the
  // join to take it out of its list: a thread left running never goes.
  for (int i = 0; i < 5000 && ThreadsOfThisProcess() != before; ++i) ::Sleep(1);
  EXPECT_EQ(ThreadsOfThisProcess(), before);
}

INSTANTIATE_TEST_SUITE_P(Ends, ReadAheadWindowsEnd, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "halfway" : "finished"; });

}  // namespace
}  // namespace delvo::testing
