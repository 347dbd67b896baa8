// Host directories as drives: a directory larger than one read, its order, and file heads.
#include "linux/host_drive_linux.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "support/fixture.h"

namespace delvo {
namespace {

using testing::MakeTree;
using testing::NewScratchDir;

std::string Real(const std::string& path) {
  char buf[PATH_MAX];
  return ::realpath(path.c_str(), buf) != nullptr ? std::string(buf) : path;
}

// Case-folded order, byte order for names that differ only in case.
bool Before(const std::string& a, const std::string& b) {
  std::string x = a, y = b;
  for (char& c : x) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (char& c : y) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return x != y ? x < y : a < b;
}

// Fills `dir` with enough long names to need several directory reads
// (about 90 bytes a record, 3000 records: over four 64 KiB reads), some of
// them differing only in case, and answers the names.
std::set<std::string> FillLargeDirectory(const std::string& dir) {
  std::set<std::string> names;
  const std::string pad(60, 'q');
  for (int i = 0; i < 1500; ++i) {
    const std::string stem = "n" + std::to_string(i * 7919 % 1500) + pad;
    for (const std::string& name : {stem + ".txt", "N" + stem.substr(1) + ".TXT"}) {
      std::ofstream(dir + "/" + name) << "x";
      names.insert(name);
    }
  }
  return names;
}

void ExpectWholeAndSorted(const std::string& root, const std::set<std::string>& names) {
  std::unique_ptr<DirectoryHandle> dir = MakeHostDrive(Real(root))->OpenRoot();
  ASSERT_NE(dir, nullptr);
  std::vector<std::string> got;
  for (size_t i = 0; i < dir->Count(); ++i) got.emplace_back(dir->NameAt(i));
  EXPECT_EQ(got.size(), names.size());
  EXPECT_EQ(std::set<std::string>(got.begin(), got.end()), names);
  EXPECT_TRUE(std::is_sorted(got.begin(), got.end(), Before));
}

TEST(HostDrive, ReadsADirectoryLargerThanOneReadWholeAndInOrder) {
  const std::string root = NewScratchDir();
  ExpectWholeAndSorted(root, FillLargeDirectory(root));
}

// tmpfs fills a read as far as it goes, like ext4; its short read ends the directory too.
TEST(HostDrive, ReadsALargeDirectoryOnTmpfsWhole) {
  char tmpl[] = "/dev/shm/delvo-test-XXXXXX";
  if (::access("/dev/shm", W_OK) != 0 || ::mkdtemp(tmpl) == nullptr) GTEST_SKIP() << "no writable /dev/shm";
  const std::string root = tmpl;
  ExpectWholeAndSorted(root, FillLargeDirectory(root));
  std::filesystem::remove_all(root);
}

TEST(HostDrive, SubdirectoryOfALargeDirectoryIsReadWhole) {
  const std::string root = MakeTree({{"sub/"}});
  const std::set<std::string> names = FillLargeDirectory(root + "/sub");
  std::unique_ptr<DirectoryHandle> top = MakeHostDrive(Real(root))->OpenRoot();
  ASSERT_NE(top, nullptr);
  ASSERT_EQ(top->Count(), 1u);
  std::unique_ptr<DirectoryHandle> sub = top->OpenSub(0);
  ASSERT_NE(sub, nullptr);
  // "." and ".." first, then every name.
  ASSERT_EQ(sub->Count(), names.size() + 2);
  EXPECT_EQ(sub->NameAt(0), ".");
  EXPECT_EQ(sub->NameAt(1), "..");
  std::set<std::string> got;
  for (size_t i = 2; i < sub->Count(); ++i) got.emplace(sub->NameAt(i));
  EXPECT_EQ(got, names);
}

// The subdirectory pass asks every entry whether it is a directory: the
// answer comes from the directory read itself, with no lookup per entry, so
// an entry swapped for another kind since the read still answers as read.
TEST(HostDrive, IsDirectoryAtAnswersFromTheDirectoryReadWithoutALookup) {
  const std::string root = MakeTree({{"d/"}, {"f"}});
  std::unique_ptr<DirectoryHandle> dir = MakeHostDrive(Real(root))->OpenRoot();
  ASSERT_NE(dir, nullptr);
  ASSERT_EQ(dir->Count(), 2u);
  ASSERT_EQ(::rmdir((root + "/d").c_str()), 0);
  std::ofstream(root + "/d") << "x";
  ASSERT_EQ(::unlink((root + "/f").c_str()), 0);
  ASSERT_EQ(::mkdir((root + "/f").c_str(), 0755), 0);
  EXPECT_TRUE(dir->IsDirectoryAt(0)) << dir->NameAt(0);
  EXPECT_FALSE(dir->IsDirectoryAt(1)) << dir->NameAt(1);
}

TEST(HostDrive, ReadHeadReadsPlainFilesAndNeverOpensAFifo) {
  const std::string root = MakeTree({{"a.exe", -1, 0, false, "MZ..PKLITE Copr."}, {"short.exe", -1, 0, false, "ab"}});
  ASSERT_EQ(::mkfifo((root + "/pipe.exe").c_str(), 0644), 0);
  std::unique_ptr<DirectoryHandle> dir = MakeHostDrive(Real(root))->OpenRoot();
  ASSERT_NE(dir, nullptr);
  ASSERT_EQ(dir->Count(), 3u);
  char buf[54];
  int got = -1;
  ASSERT_EQ(dir->NameAt(0), "a.exe");
  EXPECT_EQ(dir->ReadHead(0, buf, 54, got), 0);
  EXPECT_EQ(std::string(buf, static_cast<size_t>(got)), "MZ..PKLITE Copr.");
  ASSERT_EQ(dir->NameAt(1), "pipe.exe");
  // A FIFO would block an open without O_NONBLOCK and a read: it is never opened.
  EXPECT_EQ(dir->ReadHead(1, buf, 54, got), -1);
  EXPECT_EQ(got, 0);
  ASSERT_EQ(dir->NameAt(2), "short.exe");
  EXPECT_EQ(dir->ReadHead(2, buf, 54, got), 0);
  EXPECT_EQ(got, 2);
}

mode_t ModeOf(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Erase acts on the very file that Stat found, never through a link: an
// entry swapped after its lookup is left alone, and so is what it names.
TEST(HostDrive, EraseTakesOnlyTheFileThatWasLookedUp) {
  const std::string top = Real(MakeTree({{"tree/f.ro"}, {"tree/plain"}, {"tree/zlink"}, {"victim"}}));
  const std::string root = top + "/tree";
  const std::string victim = top + "/victim";
  ASSERT_EQ(::chmod((root + "/f.ro").c_str(), 04555), 0);
  ASSERT_EQ(::chmod(victim.c_str(), 0600), 0);
  ASSERT_EQ(::unlink((root + "/zlink").c_str()), 0);
  ASSERT_EQ(::symlink(victim.c_str(), (root + "/zlink").c_str()), 0);
  // As in a delete run: the drive is told first that the run changes it.
  std::unique_ptr<Drive> drive = MakeHostDrive(root);
  ASSERT_EQ(drive->PrepareForWriting(), 0);
  std::unique_ptr<DirectoryHandle> dir = drive->OpenRoot();
  ASSERT_NE(dir, nullptr);
  ASSERT_EQ(dir->Count(), 3u);
  SearchRec S;
  for (size_t i = 0; i < 3; ++i) ASSERT_TRUE(dir->Stat(i, S)) << i;

  // The read-only file turned into a link to the victim after its lookup.
  ASSERT_EQ(dir->NameAt(0), "f.ro");
  ASSERT_EQ(::symlink(victim.c_str(), (root + "/spare").c_str()), 0);
  ASSERT_EQ(::rename((root + "/spare").c_str(), (root + "/f.ro").c_str()), 0);
  EXPECT_EQ(dir->Erase(0), EntryChanged);
  EXPECT_EQ(ModeOf(victim), 0600u);
  struct stat st;
  EXPECT_TRUE(::lstat((root + "/f.ro").c_str(), &st) == 0 && S_ISLNK(st.st_mode));
  // ... and then into another file, which may well get the inode that the
  // listed file had: its birth time tells it apart.
  std::ofstream(root + "/spare") << "other";
  ASSERT_EQ(::chmod((root + "/spare").c_str(), 04555), 0);
  ASSERT_EQ(::rename((root + "/spare").c_str(), (root + "/f.ro").c_str()), 0);
  EXPECT_EQ(dir->Erase(0), EntryChanged);
  EXPECT_EQ(ModeOf(root + "/f.ro"), 04555u);
  // An entry never looked up is never erased.
  std::unique_ptr<DirectoryHandle> fresh = drive->OpenRoot();
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(fresh->Erase(1), EntryChanged);
  EXPECT_EQ(ModeOf(root + "/plain"), 0644u);
  // Unchanged entries go: the link itself, never what it names.
  ASSERT_EQ(dir->NameAt(2), "zlink");
  EXPECT_EQ(dir->Erase(2), 0);
  EXPECT_FALSE(testing::Exists(root + "/zlink"));
  EXPECT_EQ(ModeOf(victim), 0600u);
  ASSERT_EQ(dir->NameAt(1), "plain");
  EXPECT_EQ(dir->Erase(1), 0);
  EXPECT_FALSE(testing::Exists(root + "/plain"));
}

// A file changed in place after its lookup is no longer the file the user
// answered for: a change that alters nothing but its change time (its mode
// set again to what it was) is enough.
TEST(HostDrive, EraseLeavesAFileChangedSinceItsLookup) {
  const std::string root = Real(MakeTree({{"f.bak"}}));
  std::unique_ptr<Drive> drive = MakeHostDrive(root);
  ASSERT_EQ(drive->PrepareForWriting(), 0);
  std::unique_ptr<DirectoryHandle> dir = drive->OpenRoot();
  ASSERT_NE(dir, nullptr);
  SearchRec S;
  ASSERT_TRUE(dir->Stat(0, S));
  ASSERT_EQ(::chmod((root + "/f.bak").c_str(), ModeOf(root + "/f.bak")), 0);
  EXPECT_EQ(dir->Erase(0), EntryChanged);
  EXPECT_TRUE(testing::Exists(root + "/f.bak"));
}

// Runs a shell command (as root); answers whether it succeeded.
bool Succeeds(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// A loop-mounted ext2 volume with 128-byte inodes: no birth times and times
// in whole seconds, and a freed inode given to the next file made. Needs
// root, mkfs.ext2 and a loop device; Ready() says whether it is mounted.
class Ext2Volume {
 public:
  Ext2Volume() {
    if (::geteuid() != 0) {
      why_ = "needs root to mount an ext2 image";
      return;
    }
    const std::string dir = NewScratchDir();
    image_ = dir + "/ext2.img";
    mount_ = dir + "/mnt";
    ::mkdir(mount_.c_str(), 0755);
    if (!Succeeds("PATH=$PATH:/usr/sbin:/sbin mkfs.ext2 -q -F -I 128 " + image_ + " 4M")) {
      why_ = "mkfs.ext2 (e2fsprogs) cannot make an image";
    } else if (!Succeeds("mount -o loop " + image_ + " " + mount_)) {
      why_ = "the image cannot be loop-mounted here";
    } else {
      mounted_ = true;
    }
  }
  ~Ext2Volume() {
    if (mounted_) Succeeds("umount " + mount_);
  }
  Ext2Volume(const Ext2Volume&) = delete;
  Ext2Volume& operator=(const Ext2Volume&) = delete;
  bool Ready() const { return mounted_; }
  const std::string& Why() const { return why_; }
  // The mount point: the volume's root directory.
  const std::string& Root() const { return mount_; }

 private:
  std::string image_;
  std::string mount_;
  std::string why_;
  bool mounted_ = false;
};

ino_t InodeOf(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Where a file system keeps no birth time, a file removed and made again
// while its question waits may get the very inode back: its change time
// tells it from the file that was answered for, and it stays.
TEST(HostDrive, EraseLeavesAReplacementOnTheSameInodeWhereNoBirthTimeIsKept) {
  const Ext2Volume volume;
  if (!volume.Ready()) GTEST_SKIP() << volume.Why();
  const std::string& root = volume.Root();
  constexpr int Files = 10;
  for (int k = 0; k < Files; ++k) std::ofstream(root + "/v" + std::to_string(k) + ".bak") << "old";
  // The replacements are made in a later second than the files they replace.
  const time_t made = std::time(nullptr);
  while (std::time(nullptr) == made) ::usleep(20000);
  std::unique_ptr<Drive> drive = MakeHostDrive(root);
  ASSERT_EQ(drive->PrepareForWriting(), 0);
  std::unique_ptr<DirectoryHandle> dir = drive->OpenRoot();
  ASSERT_NE(dir, nullptr);
  int reused = 0;
  for (size_t i = 0; i < dir->Count(); ++i) {
    const std::string name(dir->NameAt(i));
    if (name.find(".bak") == std::string::npos) continue;  // lost+found
    SearchRec S;
    ASSERT_TRUE(dir->Stat(i, S)) << name;
    const std::string path = root + "/" + name;
    const ino_t was = InodeOf(path);
    ASSERT_EQ(::unlink(path.c_str()), 0);
    std::ofstream(path) << "new";
    reused += InodeOf(path) == was ? 1 : 0;
    EXPECT_EQ(dir->Erase(i), EntryChanged) << name;
    EXPECT_EQ(testing::ReadFile(path), "new") << name;
  }
  EXPECT_GT(reused, 0) << "the file system gave no inode again: the test shows nothing";
}

}  // namespace
}  // namespace delvo
