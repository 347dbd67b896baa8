// Compressed-executable detection: the marks in the 48-byte window, what is
// never opened, the key poll before each file, and read failures.
#include "listing/compress.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "dos/run_end.h"
#include "support/fixture.h"
#include "support/shell.h"

namespace delvo::testing {
namespace {

using Screen = class delvo::TestConsole;

// A 54-byte head: `fill` everywhere, then each mark at its offset.
std::string Head(std::vector<std::pair<size_t, std::string>> marks, char fill = 'x') {
  // Each mark replaces as many bytes as it is long, so later offsets still count from the start of
  // the head. A mark that ran past byte 54 would lengthen the string, and the resize cuts it back.
  std::string head(54, fill);
  for (const auto& [at, mark] : marks) head.replace(at, mark.size(), mark);
  head.resize(54);
  return head;
}

// One row of the table. Title doubles as the generated test's name, so it must be unique and hold
// nothing but letters, digits and underscores. Kind is 1 for PKLITE, 2 for LZ91, 3 for HLSQZ and 0
// for no mark.
struct KindCase {
  const char* Title;
  std::string Head;
  int16_t Kind;
};

// GoogleTest finds this overload by argument-dependent lookup; without it a failing row would
// print as the raw bytes of the struct.
void PrintTo(const KindCase& c, std::ostream* os) { *os << c.Title; }

class CompressionKindTable : public ::testing::TestWithParam<KindCase> {};

// CompressionKind is handed a bare pointer without a length, so the buffer behind it has to be
// full size; Head() makes every row 54 bytes.
TEST_P(CompressionKindTable, FindsTheMarkThatWins) { EXPECT_EQ(CompressionKind(GetParam().Head.data()), GetParam().Kind); }

// The rows pin down two rules. A mark counts if it starts at offset 0 to 47, even when its tail
// lies beyond the window: PKLITE at 47 covers bytes 47 to 52 and is found, at 48 it is not. With
// two marks present their kind decides and not their position: PKLITE beats both others, and LZ91
// beats HLSQZ.
INSTANTIATE_TEST_SUITE_P(
    Marks, CompressionKindTable,
    ::testing::Values(KindCase{"None", Head({}), 0}, KindCase{"PadOnly", Head({}, 26), 0},
                      KindCase{"PkliteAtStart", Head({{0, "PKLITE"}}), 1},
                      KindCase{"PkliteAt47", Head({{47, "PKLITE"}}), 1},
                      KindCase{"PkliteAt48", Head({{48, "PKLITE"}}), 0},
                      KindCase{"Lz91At47", Head({{47, "LZ91"}}), 2}, KindCase{"Lz91At48", Head({{48, "LZ91"}}), 0},
                      KindCase{"HlsqzAt47", Head({{47, "HLSQZ"}}), 3},
                      KindCase{"HlsqzAt48", Head({{48, "HLSQZ"}}), 0},
                      KindCase{"LowerCase", Head({{10, "pklite"}}), 1}, KindCase{"MixedCase", Head({{3, "lZ91"}}), 2},
                      KindCase{"LowerSqz", Head({{0, "hlsqz"}}), 3},
                      KindCase{"LzeBeforePklite", Head({{2, "LZ91"}, {30, "PKLITE"}}), 1},
                      KindCase{"PkliteBeforeLze", Head({{2, "PKLITE"}, {30, "LZ91"}}), 1},
                      KindCase{"SqzBeforeLze", Head({{0, "HLSQZ"}, {40, "LZ91"}}), 2},
                      KindCase{"LzeBeforeSqz", Head({{0, "LZ91"}, {40, "HLSQZ"}}), 2},
                      KindCase{"SqzBeforePklite", Head({{0, "HLSQZ"}, {40, "PKLITE"}}), 1},
                      KindCase{"CutMarkIsNoMark", Head({{10, "PKLIT"}, {20, "LZ9"}, {30, "HLSQ"}}), 0},
                      // Only a to z are upper-cased: a byte 32 above a capital is no letter.
                      KindCase{"NotALetter", Head({{0, "\xf0KLITE"}}), 0}),
    [](const ::testing::TestParamInfo<KindCase>& row) { return std::string(row.param.Title); });

// A directory whose entries are given, counting every attempt to read one.
class CountingDirectory : public DirectoryHandle {
 public:
  size_t Count() const override { return 1; }
  std::string_view NameAt(size_t) const override { return name_; }
  bool IsDirectoryAt(size_t) const override { return false; }
  // Answers success and leaves the record as it was, so the attributes set by Entry() stand.
  bool Stat(size_t, SearchRec&) override { return true; }
  std::unique_ptr<DirectoryHandle> OpenSub(size_t) override { return nullptr; }
  int Erase(size_t) override { return 0; }
  // The attempt is counted before anything else, so a failing read counts too. The copy is cut to
  // what Content holds, as with a short file: 4 bytes of "LZ91" for a want of 54 give got = 4.
  // Error is returned after the copy, so a test can offer a valid mark and a failure together.
  int ReadHead(size_t, char* buf, int want, int& got) override {
    ++Reads;
    LargestWant = std::max(LargestWant, want);
    got = std::min(want, static_cast<int>(Content.size()));
    std::memcpy(buf, Content.data(), static_cast<size_t>(got));
    return Error;
  }
  int Reads = 0;
  // The largest request seen over all reads, which shows how much the detection asks for whatever
  // the length of Content.
  int LargestWant = 0;
  int Error = 0;
  std::string Content;

 private:
  std::string name_ = "x";
};

// Runs CheckForCompress on hand-made entries, with a scripted screen for the key poll and a
// counting directory for the reads. Members are built in declaration order: platform_ refers to
// files_, screen_ and args_, and st_ to platform_, so they must stay declared in that order.
class Detection : public ::testing::Test {
 protected:
  Detection()
      : files_(FileServicesSetup{}),
        platform_{files_, screen_, screen_, args_, nullptr,
                  [this](std::string_view text) { notices_.emplace_back(text); }},
        st_(platform_) {
    // Set in the body because listing_ is declared after st_ and does not exist yet while the
    // initializer list builds st_.
    st_.Out = std::make_unique<StringTextOut>(listing_);
  }
  // Every record points at the one dir_, so its counters add up over all entries of a test.
  SearchRec Entry(const std::string& name, uint8_t attr, bool regular = true) {
    SearchRec S;
    S.Name = name;
    S.Attr = attr;
    S.Regular = regular;
    S.Dir = &dir_;
    return S;
  }
  Screen screen_;
  std::vector<std::string> args_;
  FileServices files_;
  Platform platform_;
  RunState st_;
  std::string listing_;
  std::vector<std::string> notices_;
  CountingDirectory dir_;
};

TEST_F(Detection, DirectoriesDotsAndLabelsAreNeitherPolledNorOpened) {
  // The Esc is a trap: a poll would take it and end the run, as the Esc test below shows.
  screen_.PushKeys("\x1b");
  // The second ".." has no Directory attribute, so the name alone must exclude it.
  const SearchRec entries[] = {Entry(".", Directory), Entry("..", Directory), Entry("pklite.exe", Directory),
                               Entry("..", 0), Entry("LABEL", VolumeID)};
  for (const SearchRec& S : entries) {
    // Starts nonzero to prove that the call resets it even for entries it passes over.
    int16_t CompType = 2;
    EXPECT_FALSE(CheckForCompress(st_, S, "c:\\", CompType)) << S.Name;
    EXPECT_EQ(CompType, 0) << S.Name;
  }
  EXPECT_EQ(dir_.Reads, 0);
  EXPECT_EQ(screen_.KeysLeft(), 1u) << "no poll took the Esc";
}

TEST_F(Detection, OtherThanPlainFilesArePolledButNeverOpened) {
  // An ordinary key is taken by the poll without ending the run, so an empty queue afterwards
  // proves that the poll took place.
  screen_.PushKeys("k");
  int16_t CompType = 1;
  EXPECT_FALSE(CheckForCompress(st_, Entry("fifo", Archive, false), "c:\\", CompType));
  EXPECT_EQ(CompType, 0);
  EXPECT_EQ(dir_.Reads, 0);
  EXPECT_EQ(screen_.KeysLeft(), 0u);
}

TEST_F(Detection, HiddenFileIsExaminedAndAtMost54BytesAreRead) {
  // The mark sits at offset 30 of a 4036-byte file, so reading the whole file would also find it;
  // only LargestWant tells the two apart.
  dir_.Content = std::string(30, 'z') + "PKLITE" + std::string(4000, 'z');
  int16_t CompType = 0;
  EXPECT_TRUE(CheckForCompress(st_, Entry(".profile", Archive | Hidden), "c:\\", CompType));
  EXPECT_EQ(CompType, 1);
  EXPECT_EQ(dir_.Reads, 1);
  EXPECT_LE(dir_.LargestWant, 54);
  EXPECT_GE(dir_.LargestWant, 53) << "the mark may end at byte 53";
}

TEST_F(Detection, EscIsHonouredBeforeTheFileIsOpened) {
  dir_.Content = "LZ91";
  // One key per call: the first poll takes "k" and the file is read, the second takes Esc and
  // throws with Reads still at 1.
  screen_.PushKeys("k\x1b");
  int16_t CompType = 0;
  EXPECT_TRUE(CheckForCompress(st_, Entry("a.exe", Archive), "c:\\", CompType));
  EXPECT_EQ(dir_.Reads, 1);
  EXPECT_THROW(CheckForCompress(st_, Entry("b.exe", Archive), "c:\\", CompType), RunEnd);
  EXPECT_EQ(dir_.Reads, 1) << "the second file was opened before the poll";
  EXPECT_NE(screen_.Text().find("--- Search Aborted ---"), std::string::npos);
}

TEST_F(Detection, FileNotAllowedToBeReadIsNotCompressedAndSaid) {
  // The buffer does receive the mark, so the result 0 shows that the error code outranks the bytes
  // read.
  dir_.Content = "PKLITE";
  dir_.Error = 5;
  int16_t CompType = 1;
  EXPECT_FALSE(CheckForCompress(st_, Entry("Locked.EXE", Archive), "c:\\sub\\", CompType));
  EXPECT_EQ(CompType, 0);
  // The notice joins the path and the name, with the name in lower case: Locked.EXE becomes
  // locked.exe.
  EXPECT_EQ(notices_, std::vector<std::string>{"cannot read c:\\sub\\locked.exe: access denied"});
}

TEST_F(Detection, OtherReadFailureEndsTheRunWithItsNumber) {
  // Unlike error 5, this one throws RunEnd with the error number as exit code, and the text
  // travels in Report instead of a notice.
  dir_.Error = 100;
  int16_t CompType = 0;
  try {
    CheckForCompress(st_, Entry("bad.exe", Archive), "c:\\", CompType);
    ADD_FAILURE() << "the failure was ignored";
  } catch (const RunEnd& end) {
    EXPECT_EQ(end.ExitCode, 100);
    EXPECT_EQ(end.Report, "cannot read c:\\bad.exe: disk read error (error 100)");
  }
  EXPECT_TRUE(notices_.empty());
}

// Whole /K runs on real files.
TEST(DetectionRun, ListsOnlyMarkedFilesWithTheirTags) {
  // Seven files qualify: a.exe (mark at 30), b.com (at 28), c.exe, edge47.txt, both.exe, .profile
  // and sub/deep.exe. edge48.txt starts its mark one byte too late.
  const std::string root = MakeTree({
      {"a.exe", -1, 0, false, "MZ" + std::string(28, '\1') + "PKLITE Copr. 1990"},
      {"b.com", -1, 0, false, "MZ" + std::string(26, '\2') + "LZ91"},
      {"c.exe", -1, 0, false, "HLSQZ"},
      {"edge47.txt", -1, 0, false, std::string(47, '.') + "pklite"},
      {"edge48.txt", -1, 0, false, std::string(48, '.') + "PKLITE"},
      {"both.exe", -1, 0, false, "LZ91 then PKLITE"},
      {"empty.exe", 0},
      {"short.exe", -1, 0, false, "PK"},
      {".profile", -1, 0, false, "# PKLITE in a dot file"},
      {"lzdir.exe/", -1},
      {"sub/deep.exe", -1, 0, false, "hlsqz"},
  });
  Screen screen;
  const RunResult r = RunInProcess({{"*.*", "/k", "/f"}, DriveFor('C', root)}, screen);
  EXPECT_EQ(r.ExitCode, 0);
  const std::string& out = r.Stdout;
  // Names are right-aligned in 12 columns: "a.exe" gets 7 spaces before it. The trailing space
  // stops a match on a longer name. A name over 12 characters would wrap the unsigned subtraction,
  // so keep them shorter.
  auto tagged = [&out](const std::string& tag, const std::string& name) {
    return out.find(tag + std::string(12 - name.size(), ' ') + name + " ") != std::string::npos;
  };
  EXPECT_TRUE(tagged("(SQZ-ed)  ", "deep.exe")) << out;
  EXPECT_TRUE(tagged("(PK-Lite) ", ".profile")) << out;
  EXPECT_TRUE(tagged("(PK-Lite) ", "a.exe")) << out;
  EXPECT_TRUE(tagged("(LZ-Exe)  ", "b.com")) << out;
  EXPECT_TRUE(tagged("(PK-Lite) ", "both.exe")) << out;
  EXPECT_TRUE(tagged("(SQZ-ed)  ", "c.exe")) << out;
  EXPECT_TRUE(tagged("(PK-Lite) ", "edge47.txt")) << out;
  // The dots are searched with spaces around them, since a bare "." occurs in every file name.
  for (const char* name : {"edge48.txt", "empty.exe", "short.exe", "lzdir.exe", " . ", " .. "}) {
    EXPECT_EQ(out.find(name), std::string::npos) << name << " listed:\n" << out;
  }
  EXPECT_NE(out.find("7 file(s) found"), std::string::npos) << out;
}

// Runs a whole /K run in a child that is killed if it does not end in time,
// so that a run that waits on a special file fails instead of hanging.
int BoundedRun(const std::string& root, std::string& out) {
  // Chosen before the fork so that parent and child agree on the path; the child's output comes
  // back through this file.
  const std::string outFile = NewScratchDir() + "/out";
  const pid_t pid = ::fork();
  // SIGALRM's default action kills the child after 10 seconds, which is why the parent can wait
  // without a limit of its own.
  if (pid == 0) {
    ::alarm(10);
    Screen screen;
    const RunResult r = RunInProcess({{"*.*", "/k"}, DriveFor('C', root)}, screen);
    const int fd = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (::write(fd, r.Stdout.data(), r.Stdout.size()) < 0) ::_exit(99);
    ::_exit(r.ExitCode);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  out = ReadFile(outFile);
  // A death by signal is folded into the code as a shell does it: SIGALRM is 14, so a hang gives
  // 142.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(DetectionRun, SpecialFilesAreNeverOpened) {
  const std::string root = MakeTree({{"real.exe", -1, 0, false, "PKLITE"}});
  // Opening a FIFO for reading blocks until a writer appears, and none ever does here.
  ASSERT_EQ(::mkfifo((root + "/pipe.exe").c_str(), 0644), 0);
  ASSERT_EQ(::symlink("real.exe", (root + "/link.exe").c_str()), 0);
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  struct sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sockPath = root + "/sock.exe";
  // sun_path is a small fixed array; the strict comparison leaves room for the terminating zero
  // that strcpy adds.
  ASSERT_LT(sockPath.size(), sizeof addr.sun_path);
  std::strcpy(addr.sun_path, sockPath.c_str());
  ASSERT_EQ(::bind(sock, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr), 0);
  ::listen(sock, 1);

  std::string out;
  const int code = BoundedRun(root, out);
  ::close(sock);
  EXPECT_EQ(code, 0) << "a run over a FIFO must not hang (128+14 is the alarm)";
  EXPECT_NE(out.find("real.exe"), std::string::npos) << out;
  // The link's target carries a mark, so following the link would have listed it.
  EXPECT_EQ(out.find("link.exe"), std::string::npos) << "the link was followed:\n" << out;
  EXPECT_NE(out.find("1 file(s) found"), std::string::npos) << out;
}

// A real access-denied failure: root reads every file, so the run goes to a
// child that gives up root for the unprivileged user. The file it may not
// read is not compressed as far as the run can tell, and the run says so.
TEST(DetectionRun, UnreadableFileIsSaidAndTheRunGoesOn) {
  // A writable array, because mkdtemp puts the chosen name in place of the X's. The directory is
  // created for its owner alone, hence the chmod that lets the unprivileged user in.
  char tmpl[] = "/tmp/delvo-denied-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string base = tmpl;
  ::chmod(base.c_str(), 0755);
  const std::string tree = base + "/tree";
  ::mkdir(tree.c_str(), 0755);
  for (const char* name : {"a.exe", "b.exe", "c.exe"}) {
    const int fd = ::open((tree + "/" + name).c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_EQ(::write(fd, "PKLITE", 6), 6);
    ::close(fd);
  }
  ::chmod((tree + "/b.exe").c_str(), 0);
  // The binary is copied where the unprivileged user may run it.
  const std::string binary = base + "/delvo";
  std::filesystem::copy_file(DELVO_BINARY, binary);
  ::chmod(binary.c_str(), 0755);

  int pipeOut[2];
  int pipeErr[2];
  ASSERT_EQ(::pipe(pipeOut), 0);
  ASSERT_EQ(::pipe(pipeErr), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();
    // The group goes first: once the user id is given up, the process may no longer change its
    // group. When the test is not run by root nothing is dropped, as mode 0 already denies the
    // owner.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(120);
    ::dup2(pipeOut[1], 1);
    ::dup2(pipeErr[1], 2);
    const int devnull = ::open("/dev/null", O_RDONLY);
    ::dup2(devnull, 0);
    ::alarm(10);
    const std::string drives = "DELVO_DRIVES=C:=" + tree;
    char* const argv[] = {const_cast<char*>(binary.c_str()), const_cast<char*>("*.exe"),
                          const_cast<char*>("/k"), nullptr};
    // This is the program's whole environment; nothing is inherited from the test process.
    char* const envp[] = {const_cast<char*>(drives.c_str()), const_cast<char*>("TZ=UTC"),
                          const_cast<char*>("NO_COLOR=1"), nullptr};
    ::execve(binary.c_str(), argv, envp);
    ::_exit(127);
  }
  ::close(pipeOut[1]);
  ::close(pipeErr[1]);
  // Reads until end of file, which comes only when every write end is closed; the parent therefore
  // closes its own copies first.
  auto drain = [](int fd) {
    std::string s;
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) s.append(buf, static_cast<size_t>(n));
    ::close(fd);
    return s;
  };
  // Drained before waitpid, since a child blocked on a full pipe would never exit.
  const std::string out = drain(pipeOut[0]);
  const std::string err = drain(pipeErr[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Removed ahead of the assertions, because a failing ASSERT returns at once and would leave the
  // tree behind.
  std::filesystem::remove_all(base);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0) << out << err;
  EXPECT_NE(out.find("(PK-Lite)        a.exe"), std::string::npos) << out;
  EXPECT_NE(out.find("(PK-Lite)        c.exe"), std::string::npos) << "the run went on past it:\n" << out;
  // The notice naming b.exe goes to stderr, so stdout must not hold the name at all.
  EXPECT_EQ(out.find("b.exe"), std::string::npos) << out;
  EXPECT_NE(out.find("2 file(s) found"), std::string::npos) << out;
  EXPECT_EQ(Count(err, "DELVO: "), 1u) << err;
  EXPECT_NE(err.find("\nDELVO: cannot read \\b.exe: access denied\n"), std::string::npos) << err;
}

}  // namespace
}  // namespace delvo::testing
