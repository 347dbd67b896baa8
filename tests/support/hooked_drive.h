// A host drive with hooks: a test acts between the enumeration and a change
// (swaps an entry, requests a break, fails a call) without any timing.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "listing/state.h"
#include "dos/drive.h"
#include "dos/file_services.h"
#include "linux/host_drive_linux.h"
#include "run/run.h"
#include "support/fixture.h"

namespace delvo::testing {

// Each hook gets the host directory of the entry and its stored name. A hook
// answering non-zero answers for the call, which is then not passed on.
struct DriveHooks {
  std::function<int(const std::string& hostDir, const std::string& name)> BeforeErase;
  std::function<void(const std::string& hostDir, const std::string& name)> BeforeOpenSub;
  // What ReadError answers for a directory, instead of the host's answer.
  std::function<int(const std::string& hostDir)> ReadError;
  // Told of every entry looked up (Stat), for counting what a walk stats.
  std::function<void(const std::string& hostDir, const std::string& name)> OnStat;
};

class HookedDirectory : public DirectoryHandle {
 public:
  HookedDirectory(std::unique_ptr<DirectoryHandle> inner, std::string hostDir, const DriveHooks& hooks)
      : inner_(std::move(inner)), hostDir_(std::move(hostDir)), hooks_(hooks) {}
  size_t Count() const override { return inner_->Count(); }
  std::string_view NameAt(size_t i) const override { return inner_->NameAt(i); }
  bool IsDirectoryAt(size_t i) const override { return inner_->IsDirectoryAt(i); }
  bool Stat(size_t i, SearchRec& S) override {
    if (hooks_.OnStat) hooks_.OnStat(hostDir_, std::string(NameAt(i)));
    return inner_->Stat(i, S);
  }
  std::unique_ptr<DirectoryHandle> OpenSub(size_t i) override {
    if (hooks_.BeforeOpenSub) hooks_.BeforeOpenSub(hostDir_, std::string(NameAt(i)));
    std::unique_ptr<DirectoryHandle> sub = inner_->OpenSub(i);
    if (sub == nullptr) return nullptr;
    return std::make_unique<HookedDirectory>(std::move(sub), hostDir_ + "/" + std::string(NameAt(i)), hooks_);
  }
  int Erase(size_t i) override {
    if (hooks_.BeforeErase) {
      if (const int err = hooks_.BeforeErase(hostDir_, std::string(NameAt(i))); err != 0) return err;
    }
    return inner_->Erase(i);
  }
  int ReadHead(size_t i, char* buf, int want, int& got) override { return inner_->ReadHead(i, buf, want, got); }
  FileId IdAt(size_t i) override { return inner_->IdAt(i); }
  int OpenError() const override { return inner_->OpenError(); }
  int ReadError() const override { return hooks_.ReadError ? hooks_.ReadError(hostDir_) : inner_->ReadError(); }
  const std::vector<std::string>& LeftOut() const override { return inner_->LeftOut(); }

 private:
  std::unique_ptr<DirectoryHandle> inner_;
  std::string hostDir_;
  const DriveHooks& hooks_;
};

// The host drive on `root` (a real path), with hooks that must outlive it.
class HookedDrive : public Drive {
 public:
  HookedDrive(const std::string& root, const DriveHooks& hooks)
      : inner_(MakeHostDrive(root)), root_(root), hooks_(hooks) {}
  std::unique_ptr<DirectoryHandle> OpenRoot() override {
    std::unique_ptr<DirectoryHandle> dir = inner_->OpenRoot();
    if (dir == nullptr) return nullptr;
    return std::make_unique<HookedDirectory>(std::move(dir), root_, hooks_);
  }
  int64_t FreeBytes() override { return inner_->FreeBytes(); }
  int64_t TotalBytes() override { return inner_->TotalBytes(); }
  std::string HostRoot() const override { return root_; }
  int PrepareForWriting() override { return inner_->PrepareForWriting(); }
  void ExpectTreeWalk(std::string_view mask, bool heads) override { inner_->ExpectTreeWalk(mask, heads); }
  // The host drive beneath, for settling its readahead.
  Drive& Inner() { return *inner_; }

 private:
  std::unique_ptr<Drive> inner_;
  std::string root_;
  const DriveHooks& hooks_;
};

// The file services over the one hooked drive `letter` on `root`, its
// current directory the root.
inline FileServicesSetup HookedSetup(char letter, const std::string& root, const DriveHooks& hooks) {
  FileServicesSetup setup;
  setup.Drives.push_back({letter, std::make_unique<HookedDrive>(root, hooks)});
  setup.CurrentDrive = letter;
  return setup;
}

// A whole run in this process over the drives of `setup`; standard output
// collected. `createFile` makes the log.
inline RunResult RunHookedOn(FileServicesSetup setup, std::vector<std::string> args, TestConsole& screen,
                             const std::string& keys = {},
                             std::function<std::unique_ptr<TextOut>(const std::string&, FileId&)> createFile = {}) {
  RunResult result;
  setup.OpenStdout = [&result] { return std::make_unique<StringTextOut>(result.Stdout); };
  setup.CreateFile = std::move(createFile);
  FileServices files(std::move(setup));
  screen.PushKeys(keys);
  const Platform platform{files, screen, screen, std::move(args),
                          [&result](std::string_view line) { result.Report.assign(line); },
                          [&result](std::string_view line) { result.Notices.emplace_back(line); }};
  result.ExitCode = RunDelvo(platform);
  return result;
}

// The same on the one drive X: over `root`, its current directory the root.
inline RunResult RunHooked(const std::string& root, const DriveHooks& hooks, std::vector<std::string> args,
                           TestConsole& screen, const std::string& keys = {},
                           std::function<std::unique_ptr<TextOut>(const std::string&, FileId&)> createFile = {}) {
  return RunHookedOn(HookedSetup('X', root, hooks), std::move(args), screen, keys, std::move(createFile));
}

}  // namespace delvo::testing
