// Reading DOS attribute stores by directory descriptor and name: on the
// scratch file system, on one that refuses extended attributes, on a real
// Samba share and on a real NTFS volume.
#include "linux/dos_attrib_store_linux.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "dos/dos_types.h"
#include "support/fixture.h"
#include "support/ntfs_volume.h"
#include "support/samba_server.h"
#include "support/shell.h"

namespace delvo {

std::ostream& operator<<(std::ostream& os, StoreStatus s) {
  static const char* const names[] = {"Found", "NoStore", "Refused", "Failed", "Unavailable"};
  return os << names[static_cast<int>(s)];
}

std::ostream& operator<<(std::ostream& os, StoreAccess a) {
  return os << (a == StoreAccess::Auto ? "getxattrat" : "proc_fd");
}

}  // namespace delvo

namespace delvo::testing {
namespace {

constexpr uint8_t RHSA = ReadOnly | Hidden | SysFile | Archive;

// Runs a shell command; fails the test with its output when it does not end with 0.
void Ran(const std::string& command) {
  const std::string out = Shell("( " + command + " ) 2>&1 </dev/null; echo \"exit=$?\"");
  EXPECT_NE(out.find("exit=0\n"), std::string::npos) << command << "\n" << out;
}

// Writes a store as an administrator would: with setfattr, never following a link.
void SetStore(const std::string& path, const std::string& attr, const std::string& hex) {
  Ran("setfattr -h -n " + attr + " -v " + (hex.empty() ? std::string("''") : "0x" + hex) + " " + Quote(path));
}

void Touch(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << path << ": " << std::strerror(errno);
  ::close(fd);
}

class OpenDir {
 public:
  explicit OpenDir(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    EXPECT_GE(fd_, 0) << path;
  }
  ~OpenDir() {
    if (fd_ >= 0) ::close(fd_);
  }
  OpenDir(const OpenDir&) = delete;
  OpenDir& operator=(const OpenDir&) = delete;
  int Fd() const { return fd_; }

 private:
  int fd_;
};

// The entry's own device, as the host drive's lookup finds it (0 when gone).
uint64_t DeviceOf(int dirFd, const char* name) {
  struct stat st {};
  if (name == nullptr ? ::fstat(dirFd, &st) != 0 : ::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return 0;
  return st.st_dev;
}

StoreAnswer ReadEntry(DosAttribReader& reader, int dirFd, const char* name) {
  return reader.Read(dirFd, name, DeviceOf(dirFd, name));
}

std::string Describe(const StoreAnswer& a) {
  return "status " + ::testing::PrintToString(a.Status) + ", understood " + std::to_string(a.Store.Understood) +
         ", attr " + std::to_string(a.Store.Attr) + ", errno " + std::to_string(a.Error);
}

void ExpectFound(const StoreAnswer& a, uint8_t attr, const std::string& what) {
  EXPECT_EQ(a.Status, StoreStatus::Found) << what << ": " << Describe(a);
  EXPECT_TRUE(a.Store.Understood) << what << ": " << Describe(a);
  EXPECT_EQ(a.Store.Attr, attr) << what << ": " << Describe(a);
}

// ---- Reading on the scratch file system, by getxattrat and through /proc ----

class StoreReading : public ::testing::TestWithParam<StoreAccess> {};

// A v5 value with one attribute word, as smbclient setmode leaves it.
std::string V5(uint8_t attr) {
  char word[3];
  std::snprintf(word, sizeof word, "%02x", attr);
  return std::string("000005000500000011000000") + word + "000000bff46e93dd98dd01";
}

struct DiskCase {
  const char* Name;
  const char* Hex;  // null: no store
  StoreStatus Status;
  bool Understood;
  uint8_t Attr;
};

TEST_P(StoreReading, DecodesWhatEachEntryCarries) {
  const std::string v3 =
      "307831320000030003000000110000001200000000000000d2040000000000000010000000000000bff46e93dd98dd010000000000000000";
  // Samba reads a value with bytes after its info block as its info block,
  // up to 256 bytes; a longer one it does not read at all.
  const std::string padded = V5(Hidden | Archive) + std::string(2 * (256 - 24), '0');
  const std::string tooLong = V5(Hidden | Archive) + std::string(2 * (257 - 24), '0');
  const std::string huge(6000, 'e');
  const DiskCase cases[] = {
      {"none.txt", nullptr, StoreStatus::NoStore, false, 0},
      {"rhs.txt", "00000500050000001100000007000000bff46e93dd98dd01", StoreStatus::Found, true, ReadOnly | Hidden | SysFile},
      {"cleared.txt", "00000500050000001100000000000000bff46e93dd98dd01", StoreStatus::Found, true, 0},
      {"v3.txt", v3.c_str(), StoreStatus::Found, true, Hidden},
      {"text.txt", "30783230", StoreStatus::Found, true, Archive},
      {"padded.txt", padded.c_str(), StoreStatus::Found, true, Hidden | Archive},
      // Damaged: found, not understood.
      {"short.txt", "000005000500000011000000", StoreStatus::Found, false, 0},
      {"version9.txt", "00000900090000001100000007000000bff46e93dd98dd01", StoreStatus::Found, false, 0},
      {"notvalid.txt", "00000500050000001000000007000000bff46e93dd98dd01", StoreStatus::Found, false, 0},
      {"garbage.txt", "deadbeef", StoreStatus::Found, false, 0},
      {"empty.txt", "", StoreStatus::Found, false, 0},
      {"toolong.txt", tooLong.c_str(), StoreStatus::Found, false, 0},
      {"huge.txt", huge.c_str(), StoreStatus::Found, false, 0},
  };
  const std::string root = NewScratchDir();
  for (const DiskCase& c : cases) {
    Touch(root + "/" + c.Name);
    if (c.Hex != nullptr) SetStore(root + "/" + c.Name, "user.DOSATTRIB", c.Hex);
  }
  DosAttribReader reader(GetParam());
  const OpenDir dir(root);
  for (const DiskCase& c : cases) {
    const StoreAnswer a = ReadEntry(reader, dir.Fd(), c.Name);
    EXPECT_EQ(a.Status, c.Status) << c.Name << ": " << Describe(a);
    EXPECT_EQ(a.Store.Understood, c.Understood) << c.Name << ": " << Describe(a);
    EXPECT_EQ(a.Store.Attr, c.Attr) << c.Name << ": " << Describe(a);
  }
}

// Samba writes a store on what its clients set: a file can carry one where
// its directory does not, and the other way round.
TEST_P(StoreReading, ReadsADirectoryAndItsFilesEachOnTheirOwn) {
  const std::string root = NewScratchDir();
  ::mkdir((root + "/d").c_str(), 0755);
  Touch(root + "/d/plain");
  Touch(root + "/d/marked");
  SetStore(root + "/d", "user.DOSATTRIB", V5(Directory | Hidden));
  SetStore(root + "/d/marked", "user.DOSATTRIB", V5(SysFile | Archive));
  Touch(root + "/f");
  SetStore(root + "/f", "user.DOSATTRIB", V5(ReadOnly));
  DosAttribReader reader(GetParam());
  const OpenDir top(root);
  const OpenDir d(root + "/d");
  EXPECT_EQ(ReadEntry(reader, top.Fd(), nullptr).Status, StoreStatus::NoStore);
  ExpectFound(ReadEntry(reader, top.Fd(), "f"), ReadOnly, "f");
  ExpectFound(ReadEntry(reader, top.Fd(), "d"), Hidden, "d by name");
  ExpectFound(ReadEntry(reader, d.Fd(), nullptr), Hidden, "d itself");
  EXPECT_EQ(ReadEntry(reader, d.Fd(), "plain").Status, StoreStatus::NoStore);
  ExpectFound(ReadEntry(reader, d.Fd(), "marked"), SysFile | Archive, "marked");
}

// A link is an entry of its own: the store of what it names is not its
// store. A FIFO, like every entry, is never opened (an open would wait for
// a writer, or could set off a device).
TEST_P(StoreReading, NeverFollowsALinkNorOpensTheEntry) {
  const std::string root = NewScratchDir();
  Touch(root + "/target");
  SetStore(root + "/target", "user.DOSATTRIB", V5(SysFile));
  ASSERT_EQ(::symlink("target", (root + "/link").c_str()), 0);
  ASSERT_EQ(::symlink("nowhere", (root + "/dangling").c_str()), 0);
  ASSERT_EQ(::mkfifo((root + "/fifo").c_str(), 0644), 0);
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  for (const char* name : {"target", "fifo"}) {
    ASSERT_GE(::inotify_add_watch(watch, (root + "/" + name).c_str(), IN_OPEN | IN_ACCESS | IN_MODIFY | IN_ATTRIB), 0);
  }
  DosAttribReader reader(GetParam());
  const OpenDir dir(root);
  EXPECT_EQ(ReadEntry(reader, dir.Fd(), "link").Status, StoreStatus::NoStore);
  EXPECT_EQ(ReadEntry(reader, dir.Fd(), "dangling").Status, StoreStatus::NoStore);
  EXPECT_EQ(ReadEntry(reader, dir.Fd(), "fifo").Status, StoreStatus::NoStore);
  ExpectFound(ReadEntry(reader, dir.Fd(), "target"), SysFile, "target");
  char events[4096];
  const ssize_t n = ::read(watch, events, sizeof events);
  EXPECT_EQ(n, -1) << "the reading opened, read or changed an entry";
  ::close(watch);
}

// The descriptor says which directory: one renamed away and replaced by
// another of the same name is still the one read, and a name is never a path.
TEST_P(StoreReading, ReadsInTheOpenDirectoryWhateverItsPathNowNames) {
  const std::string root = NewScratchDir();
  ::mkdir((root + "/a").c_str(), 0755);
  Touch(root + "/a/f");
  SetStore(root + "/a/f", "user.DOSATTRIB", V5(SysFile));
  ::mkdir((root + "/a/sub").c_str(), 0755);
  Touch(root + "/a/sub/g");
  SetStore(root + "/a/sub/g", "user.DOSATTRIB", V5(Hidden));
  const OpenDir dir(root + "/a");
  DosAttribReader reader(GetParam());
  ExpectFound(ReadEntry(reader, dir.Fd(), "f"), SysFile, "f");
  ASSERT_EQ(::rename((root + "/a").c_str(), (root + "/moved").c_str()), 0);
  ::mkdir((root + "/a").c_str(), 0755);
  Touch(root + "/a/f");
  SetStore(root + "/a/f", "user.DOSATTRIB", V5(ReadOnly));
  ExpectFound(ReadEntry(reader, dir.Fd(), "f"), SysFile, "f of the directory held open, once renamed");
  const StoreAnswer slash = reader.Read(dir.Fd(), "sub/g", DeviceOf(dir.Fd(), nullptr));
  EXPECT_EQ(slash.Status, StoreStatus::Failed) << Describe(slash);
  EXPECT_EQ(slash.Error, EINVAL);
  const StoreAnswer empty = reader.Read(dir.Fd(), "", DeviceOf(dir.Fd(), nullptr));
  EXPECT_EQ(empty.Status, StoreStatus::Failed) << Describe(empty);
  EXPECT_EQ(empty.Error, EINVAL);
}

// An entry gone since its directory was read fails with ENOENT: never taken
// for one without a store, and never for a /proc that is not there.
TEST_P(StoreReading, AGoneEntryFailsWithEnoent) {
  const std::string root = NewScratchDir();
  const OpenDir dir(root);
  DosAttribReader reader(GetParam());
  const StoreAnswer a = reader.Read(dir.Fd(), "gone", DeviceOf(dir.Fd(), nullptr));
  EXPECT_EQ(a.Status, StoreStatus::Failed) << Describe(a);
  EXPECT_EQ(a.Error, ENOENT);
}

INSTANTIATE_TEST_SUITE_P(Access, StoreReading, ::testing::Values(StoreAccess::Auto, StoreAccess::ThroughProc),
                         [](const ::testing::TestParamInfo<StoreAccess>& p) {
                           return ::testing::PrintToString(p.param);
                         });

// ---- What is asked, of whom ----

// A release string such as "6.13.0-foo" as major * 1000 + minor.
int KernelVersion() {
  struct utsname u {};
  ::uname(&u);
  int major = 0;
  int minor = 0;
  std::sscanf(u.release, "%d.%d", &major, &minor);
  return major * 1000 + minor;
}

// The probe must find the call where the kernel has it, or every read takes
// the slow way through /proc without a word.
TEST(StoreAccessProbe, FindsGetxattratFromLinux613) {
  EXPECT_EQ(KernelHasGetxattrat(), KernelVersion() >= 6013) << "kernel " << KernelVersion();
}

// ext4 keeps user extended attributes but no ntfs-3g word: after the first
// entry, each entry costs one read of Samba's store.
TEST(StoreRefusal, TheNtfsWordIsAskedOfExt4Once) {
  const std::string root = NewScratchDir();
  for (const char* name : {"a", "b", "c"}) Touch(root + "/" + name);
  SetStore(root + "/c", "user.DOSATTRIB", V5(Archive));
  DosAttribReader reader;
  const OpenDir dir(root);
  uint64_t before = StoreReadsOnThisThread();
  EXPECT_EQ(ReadEntry(reader, dir.Fd(), "a").Status, StoreStatus::NoStore);
  EXPECT_EQ(StoreReadsOnThisThread() - before, 2u) << "Samba's store, then the ntfs-3g word";
  before = StoreReadsOnThisThread();
  EXPECT_EQ(ReadEntry(reader, dir.Fd(), "b").Status, StoreStatus::NoStore);
  EXPECT_EQ(StoreReadsOnThisThread() - before, 1u) << "the ntfs-3g word is refused here";
  before = StoreReadsOnThisThread();
  ExpectFound(ReadEntry(reader, dir.Fd(), "c"), Archive, "c");
  EXPECT_EQ(StoreReadsOnThisThread() - before, 1u);
}

// A file system without extended attributes (ramfs) is asked nothing after
// it refused, and its refusal is its own: the scratch file system next to it
// is still read.
TEST(StoreRefusal, AFileSystemThatRefusesIsNotAskedAgain) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a ramfs needs root";
  const std::string disk = NewScratchDir();
  if (::mount("ramfs", disk.c_str(), "ramfs", 0, nullptr) != 0) GTEST_SKIP() << "cannot mount a ramfs here";
  struct Unmount {
    std::string path;
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{disk};
  for (const char* name : {"a", "b"}) Touch(disk + "/" + name);
  const std::string other = NewScratchDir();
  Touch(other + "/kept");
  SetStore(other + "/kept", "user.DOSATTRIB", V5(Hidden));
  DosAttribReader reader;
  const OpenDir dir(disk);
  const OpenDir near(other);
  uint64_t before = StoreReadsOnThisThread();
  EXPECT_EQ(ReadEntry(reader, dir.Fd(), "a").Status, StoreStatus::NoStore);
  EXPECT_EQ(StoreReadsOnThisThread() - before, 2u);
  before = StoreReadsOnThisThread();
  EXPECT_EQ(ReadEntry(reader, dir.Fd(), "b").Status, StoreStatus::NoStore);
  EXPECT_EQ(ReadEntry(reader, dir.Fd(), nullptr).Status, StoreStatus::NoStore);
  EXPECT_EQ(StoreReadsOnThisThread() - before, 0u) << "asked again after refusing";
  ExpectFound(ReadEntry(reader, near.Fd(), "kept"), Hidden, "kept, on another file system");
}

// Without getxattrat and without /proc there is no way to read a store by
// descriptor: said as such, not taken for an entry without one.
TEST(StoreUnavailable, NoProcIsSaidAndGetxattratNeedsNone) {
  if (::geteuid() != 0) GTEST_SKIP() << "unmounting /proc in a mount namespace of its own needs root";
  const std::string root = NewScratchDir();
  Touch(root + "/f");
  SetStore(root + "/f", "user.DOSATTRIB", V5(SysFile));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Exit codes: 0 as expected; 77 no namespace here; 1, 2 wrong answers.
    // /proc made private first, so that its unmount reaches no other namespace
    // (in a chroot, "/" may be no mount point to make private).
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/proc", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::umount2("/proc", MNT_DETACH) != 0) {
      ::_exit(77);
    }
    const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DosAttribReader proc(StoreAccess::ThroughProc);
    if (proc.Read(fd, "f", DeviceOf(fd, "f")).Status != StoreStatus::Unavailable) ::_exit(1);
    DosAttribReader best;
    const StoreAnswer a = best.Read(fd, "f", DeviceOf(fd, "f"));
    const bool ok = KernelHasGetxattrat() ? a.Status == StoreStatus::Found && a.Store.Attr == SysFile
                                          : a.Status == StoreStatus::Unavailable;
    ::_exit(ok ? 0 : 2);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "cannot unmount /proc in a mount namespace here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: not Unavailable through /proc; 2: getxattrat did not read the store";
}

// Samba's store needs read permission on the entry: one the caller may not
// read fails with EACCES, and no other store stands in for it.
TEST(StoreFailure, AnUnreadableEntryFailsWithEacces) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to drop to another user";
  const OpenScratchDir open;
  const std::string file = open.Path() + "/secret";
  Touch(file);
  ::chmod(file.c_str(), 0600);
  SetStore(file, "user.DOSATTRIB", V5(Hidden));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(77);
    const int fd = ::open(open.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DosAttribReader reader;
    const StoreAnswer a = reader.Read(fd, "secret", DeviceOf(fd, "secret"));
    ::_exit(a.Status == StoreStatus::Failed && a.Error == EACCES ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "cannot drop to uid 65534 here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// One reader shared by threads that read the same entries in different
// orders, from a fresh start (the refusal is met by several at once): each
// answer is the entry's own.
TEST(StoreThreads, EveryThreadGetsEachEntrysOwnAnswer) {
  const std::string root = NewScratchDir();
  constexpr int Files = 3000;
  // Kind of entry i: i % 5 == 0 none, == 1 damaged, else a v5 word of its own.
  const auto expected = [](int i) -> StoreAnswer {
    if (i % 5 == 0) return {};
    if (i % 5 == 1) return {StoreStatus::Found, {}, 0};
    return {StoreStatus::Found, {true, static_cast<uint8_t>(i % 64 & RHSA)}, 0};
  };
  std::vector<std::string> names;
  for (int i = 0; i < Files; ++i) {
    names.push_back("f" + std::to_string(i));
    const std::string path = root + "/" + names.back();
    Touch(path);
    if (i % 5 == 0) continue;
    std::string hex = i % 5 == 1 ? std::string("00000500") : V5(static_cast<uint8_t>(i % 64));
    std::vector<unsigned char> value;
    for (size_t k = 0; k + 1 < hex.size(); k += 2) value.push_back(static_cast<unsigned char>(std::stoi(hex.substr(k, 2), nullptr, 16)));
    ASSERT_EQ(::lsetxattr(path.c_str(), "user.DOSATTRIB", value.data(), value.size(), 0), 0);
  }
  const OpenDir dir(root);
  const uint64_t device = DeviceOf(dir.Fd(), nullptr);
  DosAttribReader reader;
  constexpr int Threads = 8;
  std::vector<std::vector<StoreAnswer>> got(Threads, std::vector<StoreAnswer>(Files));
  std::vector<std::thread> threads;
  for (int t = 0; t < Threads; ++t) {
    threads.emplace_back([&, t] {
      for (int k = 0; k < Files; ++k) {
        const int i = (k * 7 + t * 389) % Files;
        got[t][i] = reader.Read(dir.Fd(), names[i].c_str(), device);
      }
    });
  }
  for (std::thread& th : threads) th.join();
  int wrong = 0;
  for (int t = 0; t < Threads; ++t) {
    for (int i = 0; i < Files; ++i) {
      const StoreAnswer want = expected(i);
      const StoreAnswer& a = got[t][i];
      if (a.Status != want.Status || a.Store.Understood != want.Store.Understood || a.Store.Attr != want.Store.Attr) {
        if (++wrong <= 5) ADD_FAILURE() << "thread " << t << ", " << names[i] << ": " << Describe(a);
      }
    }
  }
  EXPECT_EQ(wrong, 0);
}

// ---- Against the real things ----

// The attributes a Samba client sees for `name`, from smbclient allinfo
// ("attributes: RHS (7)": the word in hex); -1 when not told.
int SambaSees(const SambaServer& smb, const std::string& name) {
  const std::string out = smb.Client("allinfo \"" + name + "\"");
  const size_t at = out.find("attributes:");
  if (at == std::string::npos) return -1;
  const size_t open = out.find('(', at);
  return open == std::string::npos ? -1 : static_cast<int>(std::strtol(out.c_str() + open + 1, nullptr, 16));
}

// What smbclient setmode sets on a share is what the reader decodes, files
// and directories alike, set and cleared; and it is what Samba's own
// clients are shown.
TEST(SambaShare, SetmodeIsReadBackAsSambaShowsIt) {
  const std::string share = NewScratchDir();
  SambaServer smb(share);
  if (!smb.Ready()) GTEST_SKIP() << smb.Why();
  struct Row {
    const char* Name;
    bool Dir;
    const char* Modes;  // setmode arguments, in order
    uint8_t Attr;
  };
  const Row rows[] = {
      {"hidden.txt", false, "+h", Hidden},
      {"readonly.txt", false, "+r", ReadOnly},
      {"system.txt", false, "+s", SysFile},
      {"archived.txt", false, "+a", Archive},
      {"backedup.txt", false, "+a,-a", 0},
      {"rhs.txt", false, "+hsr", ReadOnly | Hidden | SysFile},
      {"rs.txt", false, "+rhsa,-h,-a", ReadOnly | SysFile},
      {"hiddendir", true, "+h", Hidden},
      {"systemdir", true, "+s,-s", 0},
      {"archivedir", true, "+a", Archive},
  };
  std::string commands;
  for (const Row& r : rows) {
    if (r.Dir) ::mkdir((share + "/" + r.Name).c_str(), 0755);
    else Touch(share + "/" + r.Name);
    for (std::string modes = r.Modes; !modes.empty();) {
      const size_t comma = modes.find(',');
      commands += "setmode " + std::string(r.Name) + " " + modes.substr(0, comma) + "; ";
      modes = comma == std::string::npos ? "" : modes.substr(comma + 1);
    }
  }
  // A file made by a client gets its store when it is made.
  const std::string local = NewScratchDir() + "/new.txt";
  Touch(local);
  commands += "put " + local + " made.txt";
  smb.Client(commands);
  ::mkdir((share + "/untouched").c_str(), 0755);

  DosAttribReader reader;
  const OpenDir dir(share);
  for (const Row& r : rows) {
    ExpectFound(ReadEntry(reader, dir.Fd(), r.Name), r.Attr, r.Name);
    EXPECT_EQ(SambaSees(smb, r.Name) & RHSA, r.Attr) << r.Name << ": Samba shows otherwise";
  }
  ExpectFound(ReadEntry(reader, dir.Fd(), "made.txt"), Archive, "made.txt");
  EXPECT_EQ(ReadEntry(reader, dir.Fd(), "untouched").Status, StoreStatus::NoStore);
  EXPECT_EQ(ReadEntry(reader, dir.Fd(), nullptr).Status, StoreStatus::NoStore) << "the share's root";

  // The letters the host drive makes of them: R from the store alone (the
  // owner may still write), no A where a backup cleared it.
  const StoreAnswer readOnly = ReadEntry(reader, dir.Fd(), "readonly.txt");
  EXPECT_EQ(HostAttr({false, true, false}, readOnly.Store), ReadOnly);
  const StoreAnswer backedUp = ReadEntry(reader, dir.Fd(), "backedup.txt");
  EXPECT_EQ(HostAttr({false, true, false}, backedUp.Store), 0);
}

// An NTFS volume through ntfs-3g: every entry has its attribute word; where
// Samba left a store of its own, that one comes first, and a damaged one
// gives way to the word.
TEST(Ntfs3gVolume, TheAttributeWordIsReadFromNtfs3g) {
  NtfsVolume volume;
  if (!volume.Ready()) GTEST_SKIP() << volume.Why();
  const std::string& root = volume.Root();
  struct Row {
    const char* Name;
    bool Dir;
    const char* Word;  // null: as ntfs-3g made it
    uint8_t Attr;
  };
  const Row rows[] = {
      {"fresh.txt", false, nullptr, Archive},
      {"readonly.txt", false, "00000021", ReadOnly | Archive},
      {"hidsys.txt", false, "00000006", Hidden | SysFile},
      {"plain.txt", false, "00000080", 0},
      {"freshdir", true, nullptr, Archive},
      {"hiddendir", true, "00000012", Hidden},
  };
  for (const Row& r : rows) {
    if (r.Dir) ASSERT_EQ(::mkdir((root + "/" + r.Name).c_str(), 0755), 0) << r.Name;
    else Touch(root + "/" + r.Name);
    if (r.Word != nullptr) SetStore(root + "/" + r.Name, "system.ntfs_attrib_be", r.Word);
  }
  // Samba's store is written first: ntfs-3g neither writes nor shows the
  // extended attributes of a file with the system bit.
  Touch(root + "/samba.txt");
  SetStore(root + "/samba.txt", "user.DOSATTRIB", V5(Hidden));
  SetStore(root + "/samba.txt", "system.ntfs_attrib_be", "00000001");
  Touch(root + "/damaged.txt");
  SetStore(root + "/damaged.txt", "user.DOSATTRIB", "0000050005");
  SetStore(root + "/damaged.txt", "system.ntfs_attrib_be", "00000021");

  DosAttribReader reader;
  const OpenDir dir(root);
  for (const Row& r : rows) {
    uint8_t want = r.Attr;
    if (r.Word == nullptr) {
      // What ntfs-3g gave a fresh entry, as getfattr shows the word.
      const std::string out = Shell("getfattr -h -n system.ntfs_attrib_be -e hex " + Quote(root + "/" + r.Name));
      const size_t at = out.find("=0x");
      ASSERT_NE(at, std::string::npos) << out;
      want = static_cast<uint8_t>(std::strtoul(out.c_str() + at + 3, nullptr, 16) & RHSA);
      EXPECT_EQ(want, r.Attr) << r.Name << ": this ntfs-3g makes other words than expected";
    }
    ExpectFound(ReadEntry(reader, dir.Fd(), r.Name), want, r.Name);
  }
  ExpectFound(ReadEntry(reader, dir.Fd(), "samba.txt"), Hidden, "samba.txt: Samba's store first");
  ExpectFound(ReadEntry(reader, dir.Fd(), "damaged.txt"), ReadOnly | Archive, "damaged.txt: the word stands in");
}

}  // namespace
}  // namespace delvo::testing
