// Erases in batches: a run flushes a few times per batch, never per file;
// an interruption at any write leaves only harmless damage; every way a run
// ends writes its batch out; the checks and the free count see the erases
// that wait.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <map>
#include <memory>
#include <sstream>

#include "console/line_console.h"
#include "dos/break_flag.h"
#include "dos/dos_error.h"
#include "dos/find.h"
#include "fat/fat_drive.h"
#include "fat/fat_volume.h"
#include "run/run.h"
#include "support/fat_bytes.h"
#include "support/fat_image.h"
#include "support/fixture.h"
#include "support/memory_block_device.h"
#include "support/string_text_out.h"
#include "support/test_console.h"

namespace delvo::testing {
namespace {

// A whole run over drive A: on a memory device, its volume's batches as
// small as asked. The bytes are taken as the run leaves them, before the
// volume goes (whose destructor would write a forgotten batch out).
struct BatchRun {
  std::vector<std::string> Args;
  std::string Keys;
  size_t BatchErases = FatVolume::BatchErases;
  uint64_t BatchFatBytes = FatVolume::BatchFatBytes;
  std::function<void(MemoryBlockDevice&)> Prepare;
  // DELVO.LOG, for /L; the default keeps it in memory.
  std::function<std::unique_ptr<TextOut>(const std::string&, FileId&)> CreateFile;
  // The console of a run without a terminal (plain lines, which it may
  // hold back), instead of the screen.
  bool Plain = false;
};

struct BatchResult {
  int ExitCode = 0;
  std::string Stdout;
  std::vector<std::string> Reports;
  std::unique_ptr<MemoryBlockDevice> After;   // the image as the run left it
  std::vector<MemoryBlockDevice::Event> Events;
  int Writes = 0;
  std::string Screen;
  std::string Plain;  // what the plain console wrote
  // Each time the plain console wrote: its "File Deleted" lines so far,
  // and the files gone from the image by then.
  std::vector<std::pair<size_t, size_t>> Shown;
};

size_t Count(const std::string& text, const std::string& what);

// The files (no directory, no label) that the image's directories hold.
size_t FilesOn(const MemoryBlockDevice& device) {
  const std::vector<FatEntry> all = AllEntries(device);
  return static_cast<size_t>(std::count_if(all.begin(), all.end(), [](const FatEntry& e) { return !e.IsDirectory(); }));
}

// The keys of a run without a terminal, as the line keyboard gives them:
// each question's answer in turn, the console written out before it; a
// walk's poll finds none waiting.
class FlushingKeys final : public Keyboard {
 public:
  FlushingKeys(Console& console, Keyboard& keys) : console_(console), keys_(keys) {}
  bool KeyPressed() override { return false; }
  char ReadKey() override {
    console_.Flush();
    return keys_.ReadKey();
  }

 private:
  Console& console_;
  Keyboard& keys_;
};

BatchResult RunBatch(const std::vector<uint8_t>& image, const BatchRun& run) {
  auto device = std::make_shared<MemoryBlockDevice>(image);
  if (run.Prepare) run.Prepare(*device);
  std::shared_ptr<FatVolume> volume = FatVolume::Mount(device, 0);
  BatchResult out;
  EXPECT_NE(volume, nullptr);
  if (volume == nullptr) return out;
  volume->SetBatchLimits(run.BatchErases, run.BatchFatBytes);
  std::string log;
  FileServicesSetup setup;
  setup.Drives.push_back({'A', MakeFatDrive(volume)});
  volume.reset();
  setup.CurrentDrive = 'A';
  setup.OpenStdout = [&out] { return std::make_unique<StringTextOut>(out.Stdout); };
  setup.CreateFile = run.CreateFile ? run.CreateFile : [&log](const std::string&, FileId&) {
    return std::make_unique<StringTextOut>(log);
  };
  {
    FileServices files(std::move(setup));
    TestConsole screen;
    screen.PushKeys(run.Keys);
    const size_t before = run.Plain ? FilesOn(*device) : 0;
    LineConsole plain(
        [&](std::string_view bytes) {
          out.Plain.append(bytes);
          out.Shown.emplace_back(Count(out.Plain, "----> File Deleted"), before - FilesOn(*device));
        },
        "\n");
    FlushingKeys keys(plain, screen);
    Console& console = run.Plain ? static_cast<Console&>(plain) : screen;
    Keyboard& keyboard = run.Plain ? static_cast<Keyboard&>(keys) : screen;
    Platform platform{files, console, keyboard, run.Args,
                      [&out](std::string_view line) { out.Reports.emplace_back(line); }, [](std::string_view) {}};
    out.ExitCode = RunDelvo(platform);
    out.Screen = screen.Text();
    out.After = device->Snapshot();
    out.Events = device->Events();
    out.Writes = device->WriteCount();
    device->CutOffAfter(0);  // what the volume's destructor might still write is not the run's
  }
  ClearBreak();
  return out;
}

// An image of many small files (and some long names, one fragmented file):
// the FAT12, 16 or 32 fixture with 40 more files in a directory of its own.
std::vector<uint8_t> ManyFiles(int bits) {
  const std::string image = FixtureImage(bits);
  const std::string dir = NewScratchDir();
  Tool("mkdir " + Quote(dir + "/LOTS") + " && for i in $(seq -w 1 40); do echo file $i > " + Quote(dir) +
       "/LOTS/\"Long name $i.bak\"; done && mcopy -s -i " + Quote(image) + " " + Quote(dir + "/LOTS") + " ::/");
  return ReadBytes(image);
}

// Every file of the image but the read-only ones (answered n), erased.
BatchRun WholeTree(size_t batch = FatVolume::BatchErases, bool plain = false) {
  BatchRun r;
  r.Args = {"a:\\*.*", "/dy"};
  r.Keys = std::string(200, 'n');
  r.BatchErases = batch;
  r.Plain = plain;
  return r;
}

// Each write and flush by region: I the FSInfo sector, D a directory, F a
// FAT copy, | a flush.
std::string Order(const std::vector<uint8_t>& image, const std::vector<MemoryBlockDevice::Event>& events) {
  const FatGeometry g = GeometryOf(image);
  const uint64_t fatStart = uint64_t{g.ReservedSectors} * g.BytesPerSector;
  const uint64_t fatEnd = fatStart + uint64_t{g.FatCount} * g.FatSectors * g.BytesPerSector;
  std::string order;
  for (const MemoryBlockDevice::Event& e : events) {
    if (e.Flush) order += '|';
    else if (g.FsInfoSector != 0 && e.Offset == uint64_t{g.FsInfoSector} * g.BytesPerSector) order += 'I';
    else if (e.Offset >= fatStart && e.Offset < fatEnd) order += 'F';
    else order += 'D';
  }
  return order;
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

struct BatchCase {
  int Bits;
  size_t Batch;        // erases per batch
  bool Plain = false;  // no terminal: the entries of a sector written at once
};

std::ostream& operator<<(std::ostream& os, const BatchCase& c) {
  return os << "FAT" << c.Bits << ", batches of " << c.Batch << (c.Plain ? ", no terminal" : "");
}

std::string BatchCaseName(const ::testing::TestParamInfo<BatchCase>& p) {
  return "Fat" + std::to_string(p.param.Bits) + "_BatchesOf" + std::to_string(p.param.Batch) +
         (p.param.Plain ? "_NoTerminal" : "");
}

const auto BatchCases = ::testing::Values(BatchCase{12, FatVolume::BatchErases}, BatchCase{16, FatVolume::BatchErases},
                                          BatchCase{32, FatVolume::BatchErases}, BatchCase{16, 7}, BatchCase{32, 7},
                                          BatchCase{12, FatVolume::BatchErases, true}, BatchCase{16, 7, true},
                                          BatchCase{32, FatVolume::BatchErases, true}, BatchCase{32, 7, true});

class FatBatch : public ::testing::TestWithParam<BatchCase> {};

TEST_P(FatBatch, FlushesAFewTimesPerBatchAndNeverFreesAChainBeforeItsEntryIsOnTheImage) {
  const BatchCase c = GetParam();
  const std::vector<uint8_t> image = ManyFiles(c.Bits);
  const BatchResult r = RunBatch(image, WholeTree(c.Batch, c.Plain));
  ASSERT_EQ(r.ExitCode, 0) << (r.Reports.empty() ? "" : r.Reports[0]);
  // "N file(s) deleted for ..."
  const size_t files = std::stoul(r.Stdout.substr(r.Stdout.rfind("\r\n\r\n") + 4));
  ASSERT_GE(files, 90u) << r.Stdout;
  const std::string order = Order(image, r.Events);
  const size_t batches = (files + c.Batch - 1) / c.Batch;
  // FAT32 marks its count unknown (I|) first and makes it exact at the end (I);
  // each batch: its entries, a flush, its FAT sectors, a flush.
  const size_t fsinfo = c.Bits == 32 ? 1 : 0;
  EXPECT_EQ(Count(order, "|"), fsinfo + 2 * batches) << order;
  if (c.Plain) {
    // The entries of one sector written at once, before any of their
    // confirmations went out: never one shown before its file was gone.
    const BatchResult screen = RunBatch(image, WholeTree(c.Batch));
    EXPECT_LT(Count(order, "D") * 4, Count(Order(image, screen.Events), "D") * 3) << order;
    EXPECT_EQ(Count(r.Plain, "----> File Deleted"), files);
    for (const auto& [shown, gone] : r.Shown) EXPECT_LE(shown, gone) << r.Plain;
  } else {
    EXPECT_GE(Count(order, "D"), files);  // each entry, and long-name parts in sectors of their own
  }
  // No FAT write before the entries of its batch are flushed: within a
  // stretch of writes between two flushes, never D and F together, and the
  // F stretch follows a flush that follows D writes.
  std::istringstream stretches(order);
  for (std::string stretch; std::getline(stretches, stretch, '|');) {
    EXPECT_FALSE(stretch.find('D') != std::string::npos && stretch.find('F') != std::string::npos) << order;
    EXPECT_FALSE(stretch.find('I') != std::string::npos && stretch.size() > 1) << order;
  }
  if (c.Bits == 32) {
    EXPECT_EQ(order.substr(0, 2), "I|") << "the count goes unknown before any entry";
    EXPECT_EQ(order.substr(order.size() - 3), "F|I") << order;
  }
  std::string fsck;
  EXPECT_EQ(FsckDevice(*r.After, fsck), 0) << fsck;
}

INSTANTIATE_TEST_SUITE_P(Fat, FatBatch, BatchCases, BatchCaseName);

// What the image may hold when the machine stops after write `cut` (1 is
// the first): the writes up to the last flush before it, with or without
// that write itself (the disk may have written it before those after the
// flush, or not at all).
std::vector<std::unique_ptr<MemoryBlockDevice>> AfterPowerLoss(const MemoryBlockDevice& image,
                                                               const std::vector<MemoryBlockDevice::Event>& events,
                                                               int cut) {
  std::unique_ptr<MemoryBlockDevice> flushed = image.Snapshot(), pending = image.Snapshot();
  int writes = 0;
  std::vector<std::unique_ptr<MemoryBlockDevice>> out;
  for (const MemoryBlockDevice::Event& e : events) {
    if (e.Flush) {
      flushed = pending->Snapshot();
      continue;
    }
    if (++writes == cut) {
      std::unique_ptr<MemoryBlockDevice> with = flushed->Snapshot();
      with->Put(e.Offset, e.Data.data(), e.Data.size());
      out.push_back(std::move(with));
      break;
    }
    pending->Put(e.Offset, e.Data.data(), e.Data.size());
  }
  out.push_back(std::move(flushed));
  return out;
}

class FatBatchInterrupted : public ::testing::TestWithParam<BatchCase> {};

TEST_P(FatBatchInterrupted, AtEachWriteInTurnLeavesOnlyHarmlessDamage) {
  const BatchCase c = GetParam();
  const std::vector<uint8_t> image = ManyFiles(c.Bits);
  const MemoryBlockDevice original(image);
  const BatchResult whole = RunBatch(image, WholeTree(c.Batch, c.Plain));
  ASSERT_EQ(whole.ExitCode, 0);
  ASSERT_GT(whole.Writes, c.Plain ? 40 : 90);  // without a terminal, one write for the entries of a sector
  for (int cut = 0; cut < whole.Writes; ++cut) {
    SCOPED_TRACE("cut off after write " + std::to_string(cut) + " of " + std::to_string(whole.Writes));
    BatchRun run = WholeTree(c.Batch, c.Plain);
    run.Prepare = [cut](MemoryBlockDevice& d) { d.CutOffAfter(cut); };
    const BatchResult r = RunBatch(image, run);
    EXPECT_EQ(r.ExitCode, DiskWriteError);
    // Nothing said deleted that is not gone.
    if (c.Plain) {
      EXPECT_LE(Count(r.Plain, "----> File Deleted"), FilesOn(original) - FilesOn(*r.After));
    }
    // As SIGKILL leaves it: every write up to the cut.
    ExpectNoCrossLinks(*r.After);
    ExpectFatsDifferOnlyInFreedEntries(*r.After);
    std::string fsck;
    FsckDevice(*r.After, fsck);
    EXPECT_TRUE(HarmlessAfterInterruption(fsck, "IMG")) << fsck;
    // As power loss may leave it: what was flushed, with or without the
    // write at the cut. Here a long name's parts in another sector may be
    // marked while the short entry's sector is not: the parts left are
    // orphans too, which fsck.fat calls fragments outside a sequence.
    for (const std::unique_ptr<MemoryBlockDevice>& lost : AfterPowerLoss(original, whole.Events, cut)) {
      ExpectNoCrossLinks(*lost);
      FsckDevice(*lost, fsck);
      for (size_t at; (at = fsck.find("Long filename fragment")) != std::string::npos;) {
        fsck.replace(at, std::string("Long filename fragment").size(), "Orphaned long file name part");
      }
      EXPECT_TRUE(HarmlessAfterInterruption(fsck, "IMG")) << fsck;
      if (::testing::Test::HasFailure()) return;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Fat, FatBatchInterrupted,
                         ::testing::Values(BatchCase{12, FatVolume::BatchErases}, BatchCase{16, 7}, BatchCase{32, 7},
                                           BatchCase{16, 7, true}, BatchCase{32, 7, true}),
                         BatchCaseName);

}  // namespace
}  // namespace delvo::testing

namespace delvo::testing {
namespace {

// A log that takes `room` bytes and then fails, as a full disk does.
class FullLog : public TextOut {
 public:
  explicit FullLog(size_t room) : room_(room) {}
  void Write(std::string_view text) override {
    if (closed_) return;
    if (text.size() > room_) FailIo(DiskWriteError, "cannot write DELVO.LOG");
    room_ -= text.size();
  }
  void Close() override { closed_ = true; }
  void Abandon() noexcept override { closed_ = true; }

 private:
  size_t room_;
  bool closed_ = false;
};

struct RunEnding {
  const char* Name;
  BatchRun Run;
  int ExitCode;
  size_t Erased;           // files whose entries are gone
  std::string LastReport;  // the last report line; empty: none
};

std::ostream& operator<<(std::ostream& os, const RunEnding& e) { return os << e.Name; }

// MANY's 40 files, F01 to F40; the 21st erase (F21) meets a chain that
// leaves the volume.
std::vector<uint8_t> ManyWithABrokenF21() {
  std::vector<uint8_t> image = ReadBytes(FixtureImage(16));
  const FatGeometry g = GeometryOf(image);
  PutLink(image, g, FirstClusterOf(image, "F21     TXT"), g.MaxCluster() + 1);
  return image;
}

RunEnding Ending(const char* name, std::vector<std::string> args, std::string keys, int code, size_t erased,
                 std::string report = {}) {
  RunEnding e{name, {}, code, erased, std::move(report)};
  e.Run.Args = std::move(args);
  e.Run.Keys = std::move(keys);
  return e;
}

std::vector<RunEnding> Endings() {
  std::vector<RunEnding> all;
  all.push_back(Ending("NormalEnd", {"a:\\many\\f0*.txt", "/dy"}, "", 0, 9));
  // Each file's poll, then its question: five yes, then Esc at the sixth question.
  all.push_back(Ending("EscAtAQuestion", {"a:\\many\\*.txt", "/d"}, "yyyyyyyyyyy\x1b", 0, 5));
  RunEnding brk = Ending("BreakAfterTheFifthErase", {"a:\\many\\*.txt", "/dy"}, "", 255, 5);
  brk.Run.Prepare = [](MemoryBlockDevice& d) {
    d.AfterWrite([](int writes) {
      if (writes == 5) RequestBreak();
    });
  };
  all.push_back(brk);
  all.push_back(Ending("FailedErase", {"a:\\many\\*.txt", "/dy"}, "", DiskReadError, 20,
                       "cannot delete a:\\many\\F21.TXT: disk read error (error 100)"));
  RunEnding log = Ending("FailedLogWrite", {"a:\\many\\*.txt", "/dy", "/l"}, "", DiskWriteError, 3,
                         "cannot write DELVO.LOG: disk write error (error 101)");
  // The header (two lines), then each file's line and its confirmation.
  log.Run.CreateFile = [](const std::string&, FileId&) { return std::make_unique<FullLog>(40 + 3 * 70 + 30); };
  all.push_back(log);
  RunEnding unwritable = Ending("WriteOutFailsAfterEsc", {"a:\\many\\*.txt", "/d"}, "yyyy\x1b", DiskWriteError, 2,
                                "drive A: cannot free the clusters of the deleted files: disk write error (error 101)");
  unwritable.Run.Prepare = [](MemoryBlockDevice& d) { d.FailFlushes(DiskWriteError); };
  all.push_back(unwritable);
  RunEnding both = Ending("WriteOutFailsAfterAFailedErase", {"a:\\many\\*.txt", "/dy"}, "", DiskReadError, 20,
                          "drive A: cannot free the clusters of the deleted files: disk write error (error 101)");
  both.Run.Prepare = [](MemoryBlockDevice& d) { d.FailFlushes(DiskWriteError); };
  all.push_back(both);
  // Without a terminal the entries of a sector are written at once, and
  // their confirmations wait for that write; the same ends again (a break
  // at the fifth write comes later there, so it is left out).
  for (size_t i = 0, n = all.size(); i < n; ++i) {
    if (all[i].Name == std::string("BreakAfterTheFifthErase")) continue;
    RunEnding plain = all[i];
    plain.Run.Plain = true;
    // Answers only: no poll takes a key.
    if (plain.Run.Keys == "yyyyyyyyyyy\x1b") plain.Run.Keys = "yyyyy\x1b";
    if (plain.Run.Keys == "yyyy\x1b") plain.Run.Keys = "yy\x1b";
    static const std::map<std::string, const char*> names = {
        {"NormalEnd", "NormalEndNoTerminal"},
        {"EscAtAQuestion", "EscAtAQuestionNoTerminal"},
        {"FailedErase", "FailedEraseNoTerminal"},
        {"FailedLogWrite", "FailedLogWriteNoTerminal"},
        {"WriteOutFailsAfterEsc", "WriteOutFailsAfterEscNoTerminal"},
        {"WriteOutFailsAfterAFailedErase", "WriteOutFailsAfterAFailedEraseNoTerminal"}};
    plain.Name = names.at(all[i].Name);
    all.push_back(plain);
  }
  // The first sector's fourteen erases (F01 to F14) are held until F15 is
  // met in the next one; their write fails: none of them is made or said,
  // and the report names the first.
  RunEnding held = Ending("HeldSectorWriteFails", {"a:\\many\\*.txt", "/dy"}, "", DiskWriteError, 0,
                          "cannot delete a:\\many\\F01.TXT: disk write error (error 101)");
  held.Run.Plain = true;
  held.Run.Prepare = [](MemoryBlockDevice& d) { d.FailWrite(1, DiskWriteError); };
  all.push_back(held);
  // A break while F15 is held (the first erase of its sector wrote F01 to
  // F14): the run writes it before it ends, and says it.
  RunEnding heldAtBreak = Ending("BreakWithAnEraseHeld", {"a:\\many\\*.txt", "/dy"}, "", 255, 15);
  heldAtBreak.Run.Plain = true;
  heldAtBreak.Run.Prepare = [](MemoryBlockDevice& d) {
    d.AfterWrite([](int writes) {
      if (writes == 1) RequestBreak();
    });
  };
  all.push_back(heldAtBreak);
  return all;
}

class FatRunEnd : public ::testing::TestWithParam<RunEnding> {};

// However the run ends, the erases it made are written out before it
// returns: no lost clusters, the free count exact. Where the write-out
// fails, the run says so, and fails by it when it had not failed already.
TEST_P(FatRunEnd, WritesTheBatchOut) {
  const RunEnding& c = GetParam();
  const std::vector<uint8_t> image = ManyWithABrokenF21();
  const BatchResult r = RunBatch(image, c.Run);
  EXPECT_EQ(r.ExitCode, c.ExitCode);
  EXPECT_EQ(r.Reports.empty() ? std::string() : r.Reports.back(), c.LastReport);
  // Totals only after a whole run.
  EXPECT_EQ(r.Stdout.find("deleted for") != std::string::npos, std::string(c.Name).rfind("NormalEnd", 0) == 0)
      << r.Stdout;
  // Which files are gone, read straight from the image.
  std::unique_ptr<Drive> after = MakeFatDrive(r.After->Snapshot(), 0);
  ASSERT_NE(after, nullptr);
  FileServicesSetup setup;
  setup.Drives.push_back({'A', std::move(after)});
  setup.CurrentDrive = 'A';
  FileServices files(std::move(setup));
  std::unique_ptr<DirectoryHandle> many = files.OpenDirectory("a:\\many\\");
  ASSERT_NE(many, nullptr);
  size_t left = 0;
  for (size_t i = 0; i < many->Count(); ++i) left += many->NameAt(i).size() == 7 ? 1 : 0;  // F01.TXT ...
  EXPECT_EQ(40 - left, c.Erased);
  // Every erased file said, and none that is not.
  if (c.Run.Plain && !c.Run.Args.empty() && c.Run.Args.back() != "/l") {
    EXPECT_EQ(Count(r.Plain, "----> File Deleted"), c.Erased) << r.Plain;
  }
  // The broken chain of F21 is the image's own damage, found before the run too.
  std::string fsck, before;
  FsckBytes(image, before);
  FsckDevice(*r.After, fsck);
  const std::string own = before.substr(before.find("Cluster "), before.find('\n', before.find("Cluster ")) -
                                                                   before.find("Cluster ") + 1);
  fsck.erase(fsck.find(own), own.size());
  if (c.LastReport.rfind("drive A:", 0) == 0) {
    // Not freed, never freed under a live entry: lost clusters at worst.
    EXPECT_TRUE(HarmlessAfterInterruption(fsck, "IMG")) << fsck;
  } else {
    EXPECT_EQ(fsck.find("Reclaimed"), std::string::npos) << fsck;
    EXPECT_EQ(fsck.find("Free cluster summary"), std::string::npos) << fsck;
    EXPECT_EQ(fsck.find("Orphaned"), std::string::npos) << fsck;
  }
}

INSTANTIATE_TEST_SUITE_P(Fat, FatRunEnd, ::testing::ValuesIn(Endings()),
                         [](const auto& p) { return std::string(p.param.Name); });

}  // namespace
}  // namespace delvo::testing

namespace delvo::testing {
namespace {

// The volume of an image in memory, writable, and the entries of its root.
struct WaitingVolume {
  std::shared_ptr<MemoryBlockDevice> Device;
  std::unique_ptr<FatVolume> Volume;

  explicit WaitingVolume(const std::vector<uint8_t>& image)
      : Device(std::make_shared<MemoryBlockDevice>(image)), Volume(FatVolume::Mount(Device, 0)) {
    EXPECT_NE(Volume, nullptr);
    EXPECT_EQ(Volume->MakeWritable(), 0);
  }
  FatEntry Entry(uint32_t directory, const std::string& name11) {
    std::vector<FatEntry> entries;
    Volume->ReadDirectory(directory, entries);
    for (const FatEntry& e : entries) {
      if (std::equal(name11.begin(), name11.end(), e.Raw.begin())) return e;
    }
    ADD_FAILURE() << "no entry " << name11;
    return {};
  }
};

// Erases held back: the entries of one sector written at once, each
// compared with the image again just before, and only those written freed.
struct HeldSector : WaitingVolume {
  HeldSector() : HeldSector(ReadBytes(FixtureImage(16))) {}
  explicit HeldSector(const std::vector<uint8_t>& image)
      : WaitingVolume(image), Image(image), Many(FirstClusterOf(image, "MANY       ")) {}
  // Holds F01, F02 and F03, the first files of MANY's first sector.
  std::vector<FatEntry> HoldThree() {
    std::vector<FatEntry> held;
    for (const char* name : {"F01     TXT", "F02     TXT", "F03     TXT"}) {
      held.push_back(Entry(Many, name));
      EXPECT_EQ(Volume->Erase(held.back(), false, true), 0) << name;
    }
    return held;
  }
  bool Allocated(const std::string& name11) {
    return FatEntryOf(Image, GeometryOf(Image), 0, FirstClusterOf(Image, name11)) != 0 &&
           FatEntryOf(Device->Bytes(), GeometryOf(Image), 0, FirstClusterOf(Image, name11)) != 0;
  }
  uint8_t FirstByte(const FatEntry& e) { return Device->Bytes()[e.Offset]; }

  std::vector<uint8_t> Image;
  uint32_t Many;
};

TEST(FatHeldErases, AnEntryChangedBeforeItsSectorIsWrittenIsLeftAloneWithTheOnesAfterIt) {
  HeldSector v;
  const std::vector<FatEntry> held = v.HoldThree();
  EXPECT_EQ(v.Device->WriteCount(), 0) << "held, not written";
  EXPECT_EQ(v.Volume->WaitingErases(), 3u);
  // Another program renames F02 meanwhile.
  v.Device->Put(held[1].Offset, reinterpret_cast<const uint8_t*>("G02     TXT"), 11);
  size_t written = 9;
  EXPECT_EQ(v.Volume->WriteHeld(written), FileNotFound);
  EXPECT_EQ(written, 1u);
  EXPECT_EQ(v.Device->WriteCount(), 1) << "one sector write for the held entries";
  EXPECT_EQ(v.Volume->WaitingErases(), 1u) << "only F01's chain waits";
  EXPECT_EQ(v.Volume->FinishErasing(), 0);
  EXPECT_EQ(v.FirstByte(held[0]), 0xE5);
  EXPECT_EQ(v.FirstByte(held[1]), 'G');
  EXPECT_EQ(v.FirstByte(held[2]), 'F');
  EXPECT_FALSE(v.Allocated("F01     TXT"));
  EXPECT_TRUE(v.Allocated("F02     TXT"));
  EXPECT_TRUE(v.Allocated("F03     TXT"));
  std::string fsck;
  EXPECT_EQ(FsckDevice(*v.Device, fsck), 0) << fsck;
}

TEST(FatHeldErases, ASectorWriteThatFailsMakesNoneOfItsErases) {
  HeldSector v;
  const std::vector<FatEntry> held = v.HoldThree();
  v.Device->FailWrite(1, DiskWriteError);
  size_t written = 9;
  EXPECT_EQ(v.Volume->WriteHeld(written), DiskWriteError);
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(v.Volume->WaitingErases(), 0u);
  EXPECT_EQ(v.Volume->FinishErasing(), 0);
  for (const FatEntry& e : held) EXPECT_EQ(v.FirstByte(e), 'F');
  for (const char* name : {"F01     TXT", "F02     TXT", "F03     TXT"}) EXPECT_TRUE(v.Allocated(name)) << name;
  std::string fsck;
  EXPECT_EQ(FsckDevice(*v.Device, fsck), 0) << fsck;
}

TEST(FatHeldErases, AnEraseThatCannotJoinTheHeldOnesChangesNothing) {
  HeldSector v;
  (void)v.HoldThree();
  // F20 lies in MANY's second sector.
  EXPECT_EQ(v.Volume->Erase(v.Entry(v.Many, "F20     TXT"), false, true), WriteHeldFirst);
  EXPECT_EQ(v.Volume->Erase(v.Entry(v.Many, "F20     TXT"), false, false), WriteHeldFirst);
  // A full batch waits for them too.
  v.Volume->SetBatchLimits(3, FatVolume::BatchFatBytes);
  EXPECT_EQ(v.Volume->Erase(v.Entry(v.Many, "F04     TXT"), false, true), WriteHeldFirst);
  EXPECT_EQ(v.Volume->WaitingErases(), 3u);
  EXPECT_EQ(v.Device->WriteCount(), 0);
  size_t written = 0;
  EXPECT_EQ(v.Volume->WriteHeld(written), 0);
  EXPECT_EQ(written, 3u);
  EXPECT_EQ(v.Volume->Erase(v.Entry(v.Many, "F20     TXT"), false, true), 0);
  EXPECT_NE(v.Volume->Erase(v.Entry(v.Many, "F20     TXT"), false, true), 0) << "erased already";
}

// The built program, without a terminal: what it says on standard error
// for forty erases on an image, whose entries it writes a sector at a
// time, is what it says for the same erases on a host drive.
TEST(FatHeldErases, TheBuiltProgramSaysWhatItSaysOnAHostDrive) {
  const std::string image = FixtureImage(16);
  std::vector<TreeEntry> files;
  for (int i = 1; i <= 40; ++i) {
    files.push_back({std::string("MANY/F") + (i < 10 ? "0" : "") + std::to_string(i) + ".TXT"});
  }
  const std::string host = MakeTree(files);
  BinaryRun run;
  run.Args = {"a:\\many\\*.txt", "/dy"};
  run.Env = {{"DELVO_DRIVES", "A:=" + image}};
  const BinaryResult onImage = RunBinary(run);
  run.Env = {{"DELVO_DRIVES", DriveFor('A', host)}};
  const BinaryResult onHost = RunBinary(run);
  ASSERT_EQ(onImage.ExitCode, 0) << onImage.Stderr;
  ASSERT_EQ(onHost.ExitCode, 0) << onHost.Stderr;
  EXPECT_EQ(Count(onImage.Stderr, "----> File Deleted\n"), 40u);
  EXPECT_EQ(onImage.Stderr, onHost.Stderr);
  for (const std::string& path : MdirPaths(image)) EXPECT_EQ(path.rfind("::/MANY/F", 0), std::string::npos) << path;
  std::string fsck;
  EXPECT_EQ(Fsck(image, fsck), 0) << fsck;
}

TEST(FatWaitingErases, AChainThatWaitsIsNoOtherEntrysAndCountsAsFree) {
  // FRAG.BIN erased: its chain waits. Then another program (the lock kept
  // out only those that honour it) gives a new entry, in a slot of the root
  // past the census, FRAG.BIN's first cluster: that entry is refused, and
  // the chain is freed once.
  const std::vector<uint8_t> image = ReadBytes(FixtureImage(16));
  const FatGeometry g = GeometryOf(image);
  const std::vector<uint32_t> chain = ChainOf(image, g, FirstClusterOf(image, "FRAG    BIN"));
  WaitingVolume v(image);
  const int64_t freeBefore = v.Volume->FreeBytes();
  ASSERT_EQ(v.Volume->Erase(v.Entry(0, "FRAG    BIN")), 0);
  EXPECT_EQ(v.Volume->WaitingErases(), 1u);
  EXPECT_EQ(v.Volume->FreeBytes(), freeBefore + int64_t(chain.size()) * g.ClusterBytes());
  std::array<uint8_t, 32> late{};
  const std::string name = "LATE    BIN";
  std::copy(name.begin(), name.end(), late.begin());
  late[11] = 0x20;
  late[26] = static_cast<uint8_t>(chain[0]);
  late[27] = static_cast<uint8_t>(chain[0] >> 8);
  late[28] = 0xB8;  // 3000 bytes
  late[29] = 0x0B;
  const size_t free = EntryOffset(image, "ELETE~1TXT") - 1;  // the deleted short entry of the root
  ASSERT_EQ(image[free], 0xE5);
  v.Device->Put(free, late.data(), late.size());
  const int writes = v.Device->WriteCount();
  EXPECT_EQ(v.Volume->Erase(v.Entry(0, name)), DiskReadError);
  EXPECT_EQ(v.Device->WriteCount(), writes) << "a refused erase writes nothing";
  ASSERT_EQ(v.Volume->FinishErasing(), 0);
  EXPECT_EQ(v.Volume->WaitingErases(), 0u);
  EXPECT_EQ(v.Volume->FreeBytes(), freeBefore + int64_t(chain.size()) * g.ClusterBytes());
  for (uint32_t c : chain) EXPECT_EQ(FatEntryOf(v.Device->Bytes(), g, 0, c), 0u) << c;
}

struct Limit {
  const char* Name;
  size_t Erases;
  uint64_t FatBytes;
  size_t Batches;  // for the nine erases of F01 to F09, one cluster each
};

std::ostream& operator<<(std::ostream& os, const Limit& l) { return os << l.Name; }

class FatBatchLimit : public ::testing::TestWithParam<Limit> {};

TEST_P(FatBatchLimit, IsNeverPassed) {
  const Limit& l = GetParam();
  BatchRun run;
  run.Args = {"a:\\many\\f0*.txt", "/dy"};
  run.BatchErases = l.Erases;
  run.BatchFatBytes = l.FatBytes;
  const std::vector<uint8_t> image = ReadBytes(FixtureImage(16));
  const BatchResult r = RunBatch(image, run);
  ASSERT_EQ(r.ExitCode, 0);
  const std::string order = Order(image, r.Events);
  // Each batch: its entries, a flush, its FAT sectors, a flush.
  EXPECT_EQ(Count(order, "|"), 2 * l.Batches) << order;
  std::istringstream stretches(order);
  for (std::string stretch; std::getline(stretches, stretch, '|');) {
    EXPECT_LE(Count(stretch, "D"), l.Erases) << order;
  }
}

INSTANTIATE_TEST_SUITE_P(Fat, FatBatchLimit,
                         ::testing::Values(Limit{"ThreeErases", 3, FatVolume::BatchFatBytes, 3},
                                           Limit{"FourErases", 4, FatVolume::BatchFatBytes, 3},
                                           // FAT16: two bytes an entry, so two one-cluster files a batch
                                           Limit{"FourBytesOfFat", FatVolume::BatchErases, 4, 5}),
                         [](const auto& p) { return std::string(p.param.Name); });

}  // namespace
}  // namespace delvo::testing

namespace delvo::testing {
namespace {

struct EndSignalCase {
  const char* Name;
  int Signal;
};

std::ostream& operator<<(std::ostream& os, const EndSignalCase& c) { return os << c.Name; }

class FatEndSignal : public ::testing::TestWithParam<EndSignalCase> {};

// The built binary, answering y to five questions through a pipe, then
// sent the signal while it waits at the sixth: it ends by that signal, and
// the five erases are written out first (no lost clusters).
TEST_P(FatEndSignal, WritesTheBatchOutBeforeTheProcessEnds) {
  const std::string image = FixtureImage(16);
  int in[2], err[2];
  ASSERT_EQ(::pipe(in), 0);
  ASSERT_EQ(::pipe(err), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(err[1], 2);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::close(in[1]);
    ::close(err[0]);
    ::setsid();  // no controlling terminal: questions on standard error, answers as lines
    const std::string drives = "DELVO_DRIVES=A:=" + image;
    char* const argv[] = {const_cast<char*>(DELVO_BINARY), const_cast<char*>("a:\\many\\*.txt"),
                          const_cast<char*>("/d"), nullptr};
    char* const envp[] = {const_cast<char*>(drives.c_str()), const_cast<char*>("TZ=UTC"), nullptr};
    ::execve(DELVO_BINARY, argv, envp);
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(err[1]);
  const std::string answers = "y\ny\ny\ny\ny\n";
  ASSERT_EQ(::write(in[1], answers.data(), answers.size()), static_cast<ssize_t>(answers.size()));
  std::string said;
  char buf[4096];
  while (Count(said, "DELETE (Y/N/Esc)?") < 6) {
    const ssize_t n = ::read(err[0], buf, sizeof buf);
    if (n <= 0) break;
    said.append(buf, static_cast<size_t>(n));
  }
  ASSERT_EQ(Count(said, "File Deleted"), 5u) << said;
  ::kill(pid, GetParam().Signal);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(in[1]);
  ::close(err[0]);
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), GetParam().Signal);
  std::string fsck;
  EXPECT_EQ(Fsck(image, fsck), 0) << fsck;
  bool ok = true;
  ReadBack(image, "/MANY/F05.TXT", ok);
  EXPECT_FALSE(ok);
  ReadBack(image, "/MANY/F06.TXT", ok);
  EXPECT_TRUE(ok);
}

INSTANTIATE_TEST_SUITE_P(Fat, FatEndSignal,
                         ::testing::Values(EndSignalCase{"Interrupt", SIGINT}, EndSignalCase{"Terminate", SIGTERM},
                                           EndSignalCase{"HangUp", SIGHUP}),
                         [](const auto& p) { return std::string(p.param.Name); });

}  // namespace
}  // namespace delvo::testing
