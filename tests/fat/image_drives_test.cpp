// One image file under several drive letters, or several partitions of one
// file: one device (one lock) per file, one volume per partition.
#include "fat/image_drives.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include "linux/linux_platform.h"
#include "support/fat_bytes.h"
#include "support/fat_image.h"
#include "support/fixture.h"

namespace delvo::testing {
namespace {

RunResult RunOnImages(const std::vector<std::string>& args, const std::string& drives, const std::string& keys = "") {
  TestConsole screen;
  InProcessRun run{args, drives};
  run.Cwd = "/";
  run.Keys = keys;
  return RunInProcess(run, screen);
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(OneImageTwoLetters, IsOneVolumeOpenedOnceAndErasedOnce) {
  const std::string image = FixtureImage(16);
  // The same file by another name too: a hard link is the same file.
  const std::string link = NewScratchDir() + "/other-name.img";
  ASSERT_EQ(::link(image.c_str(), link.c_str()), 0);
  const RunResult r = RunOnImages({"f*.txt", "/a", "/dy"}, "C:=" + image + ";D:=" + image + ";E:=" + link);
  EXPECT_EQ(r.ExitCode, 0) << r.Report;
  EXPECT_EQ(r.Report, "");
  // The files go on C:; D: and E: see them gone.
  EXPECT_NE(r.Stdout.find("40 file(s) deleted"), std::string::npos) << r.Stdout;
  EXPECT_EQ(r.Stdout.find("d:\\"), std::string::npos) << r.Stdout;
  EXPECT_EQ(r.Stdout.find("e:\\"), std::string::npos) << r.Stdout;
  std::string fsck;
  EXPECT_EQ(Fsck(image, fsck), 0) << fsck;
  const std::vector<std::string> left = MdirPaths(image);
  EXPECT_NE(std::find(left.begin(), left.end(), "::/HELLO.TXT"), left.end());
  EXPECT_EQ(std::find(left.begin(), left.end(), "::/MANY/F01.TXT"), left.end());
}

TEST(OneImageTwoPartitions, ShareOneLockAndAreErasedEach) {
  // Two FAT partitions of one disk, in one /A /DY run: the lock the first
  // takes is the second's too; another program's lock keeps both out.
  const std::string disk = NewScratchDir() + "/two.img";
  Tool("truncate -s 8M " + Quote(disk) + " && printf 'label: dos\\nstart=64, size=4096, type=1\\nstart=4200, "
       "size=4096, type=1\\n' | sfdisk -q " + Quote(disk));
  for (const uint64_t sector : {uint64_t{64}, uint64_t{4200}}) {
    Tool("mkfs.fat -F 12 --offset " + std::to_string(sector) + " " + Quote(disk) + " 2048 >/dev/null 2>&1");
    const std::string dir = NewScratchDir();
    Tool("echo x > " + Quote(dir + "/X.BAK") + " && mcopy -i " + Quote(disk + "@@" + std::to_string(sector * 512)) +
         " " + Quote(dir + "/X.BAK") + " ::/");
  }
  const std::string drives = "C:=" + disk + "@1;D:=" + disk + "@2";
  {
    const int fd = ::open(disk.c_str(), O_RDWR);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    const RunResult held = RunOnImages({"*.bak", "/a", "/dy"}, drives);
    EXPECT_EQ(held.ExitCode, 5);
    EXPECT_EQ(held.Report, "drive C: cannot open the image for deleting: held by another program (error 5)");
    ::close(fd);
  }
  const RunResult r = RunOnImages({"*.bak", "/a", "/dy"}, drives);
  EXPECT_EQ(r.ExitCode, 0) << r.Report;
  EXPECT_EQ(Count(r.Stdout, "x.bak"), 2u) << r.Stdout;
  EXPECT_NE(r.Stdout.find("2 file(s) deleted"), std::string::npos) << r.Stdout;
  for (const uint64_t sector : {uint64_t{64}, uint64_t{4200}}) {
    std::string fsck;
    EXPECT_EQ(Fsck(disk, fsck, sector * 512), 0) << fsck;
    bool ok = true;
    ReadBack(disk + "@@" + std::to_string(sector * 512), "/X.BAK", ok);
    EXPECT_FALSE(ok) << "erased in partition at sector " << sector;
  }
}

TEST(OneImage, PartitionsThatOverlapAreRefused) {
  const std::string disk = NewScratchDir() + "/overlap.img";
  Tool("truncate -s 4M " + Quote(disk) + " && printf 'label: dos\\nstart=64, size=4096, type=1\\n' | sfdisk -q " +
       Quote(disk) + " && mkfs.fat -F 12 --offset 64 " + Quote(disk) + " 2048 >/dev/null 2>&1");
  // Partition 2 made to start inside partition 1, on a copy of its boot sector.
  std::vector<uint8_t> b = ReadBytes(disk);
  std::copy(b.begin() + 0x1BE, b.begin() + 0x1CE, b.begin() + 0x1CE);
  b[0x1CE + 8] = 66;
  std::copy(b.begin() + 64 * 512, b.begin() + 65 * 512, b.begin() + 66 * 512);
  WriteBytes(disk, b);
  const std::string setup = MakeHostSetup("C:=" + disk + "@1;D:=" + disk + "@2", "/").TableError;
  EXPECT_EQ(setup, "DELVO_DRIVES entry \"D:=" + disk + "@2\": it overlaps partition 1, which an entry before it names "
                   "(error 15)");
}

TEST(ControlByteName, IsListedWithAQuestionMarkAndErasedByItsStoredName) {
  // An 8.3 name holding byte 01, as mtools and fsck.fat take it.
  const std::string image = EmptyImage("-f 1440");
  PutFile(image, "/CTLXA.BAK", "control\n");
  PutFile(image, "/KEEP.TXT", "keep\n");
  std::vector<uint8_t> b = ReadBytes(image);
  b[EntryOffset(b, "CTLXA   BAK") + 3] = 0x01;
  WriteBytes(image, b);
  // mtools lists it; fsck.fat shows it too, as a name it would rename.
  EXPECT_EQ(MdirPaths(image), (std::vector<std::string>{"::/CTL\x01" "A.BAK", "::/KEEP.TXT"}));
  std::string fsck;
  EXPECT_NE(Fsck(image, fsck), 0);
  EXPECT_NE(fsck.find("Bad short file name"), std::string::npos) << fsck;
  const RunResult list = RunOnImages({"a:\\*.*"}, "A:=" + image);
  EXPECT_EQ(list.ExitCode, 0);
  EXPECT_TRUE(list.Notices.empty()) << list.Notices[0];
  EXPECT_NE(list.Stdout.find("   ctl?a.bak         8    a 01/01/2000     0:00  a:\\\r\n"), std::string::npos) << list.Stdout;
  const RunResult erase = RunOnImages({"a:\\ctl?a.bak", "/dy"}, "A:=" + image);
  EXPECT_EQ(erase.ExitCode, 0) << erase.Report;
  EXPECT_NE(erase.Stdout.find("1 file(s) deleted for 8"), std::string::npos) << erase.Stdout;
  EXPECT_EQ(Fsck(image, fsck), 0) << fsck;
  EXPECT_EQ(MdirPaths(image), std::vector<std::string>{"::/KEEP.TXT"});
}

}  // namespace
}  // namespace delvo::testing
