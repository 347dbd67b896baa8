// Reading DELVO_DRIVES: the form of each entry, the kind of each target, and
// the one-line report of the first mistake.
#include "dos/drive_table.h"

#include "dos/ascii.h"
#include "dos/shown_text.h"

namespace delvo {

namespace {

// One kind of drive. It answers the drive made for `target` when the target
// is of its kind; null with `why` telling the reason when the target is of
// its kind but makes no drive; null with `why` empty when the target is not
// of its kind.
using DriveKind = std::unique_ptr<Drive> (*)(const DriveHost& host, const std::string& target,
                                             const TargetFacts& facts, std::string& why);

std::unique_ptr<Drive> DirectoryDrive(const DriveHost& host, const std::string& target, const TargetFacts& facts,
                                      std::string& why) {
  if (facts.Kind != TargetKind::Dir) return nullptr;
  const std::string real = host.RealPath(target);
  std::unique_ptr<Drive> drive = real.empty() ? nullptr : host.MakeDirectoryDrive(real);
  if (drive == nullptr) why = "the directory cannot be used";
  return drive;
}

std::unique_ptr<Drive> ImageDrive(const DriveHost& host, const std::string& target, const TargetFacts& facts,
                                  std::string& why) {
  if (facts.Kind != TargetKind::RegularFile) return nullptr;
  std::unique_ptr<Drive> drive = host.MakeImageDrive(target, 0);
  if (drive == nullptr) why = facts.Denied ? "the image cannot be read: access denied" : "a file that holds no FAT volume";
  return drive;
}

// "disk.img@N", N from 1 to 4: that MBR partition of an image file. Only a
// target that names nothing as written is read so.
std::unique_ptr<Drive> PartitionDrive(const DriveHost& host, const std::string& target, const TargetFacts& facts,
                                      std::string& why) {
  const size_t n = target.size();
  if (facts.Kind != TargetKind::Missing || n < 3 || target[n - 2] != '@' || target[n - 1] < '1' ||
      target[n - 1] > '4') {
    return nullptr;
  }
  const std::string image = target.substr(0, n - 2);
  if (host.Look(image).Kind != TargetKind::RegularFile) return nullptr;
  std::unique_ptr<Drive> drive = host.MakeImageDrive(image, target[n - 1] - '0');
  if (drive == nullptr) why = std::string("partition ") + target[n - 1] + " of that image holds no FAT volume";
  return drive;
}

// The kinds of drive, tried in order; a new kind is one more line.
constexpr DriveKind DriveKinds[] = {
    ImageDrive,
    PartitionDrive,
    DirectoryDrive,
};

// The drive for a target, or null with the reason in `why`.
std::unique_ptr<Drive> MakeDrive(const DriveHost& host, const std::string& target, const std::string& written,
                                 std::string& why) {
  const TargetFacts facts = host.Look(target);
  for (const DriveKind kind : DriveKinds) {
    std::unique_ptr<Drive> drive = kind(host, target, facts, why);
    if (drive != nullptr || !why.empty()) return drive;
  }
  if (facts.Kind != TargetKind::Missing) {
    why = "neither a directory nor a FAT image";
    return nullptr;
  }
  why = facts.Denied ? "access denied" : "no such directory or image file";
  if (!written.empty() && written[0] == '~') why += " (a ~ is not expanded: give the whole path)";
  else if (written.find(',') != std::string::npos) why += " (entries are separated by ;)";
  return nullptr;
}

std::string EntryError(const std::string& entry, const std::string& why) {
  return "DELVO_DRIVES entry \"" + ShownText(entry) + "\": " + why + " (error 15)";
}

}  // namespace

FileServicesSetup ReadDriveTable(const DriveHost& host, const std::string& drivesText, const std::string& cwd) {
  FileServicesSetup setup;
  setup.Host = &host;
  setup.WorkingDirectory = cwd;
  const std::string text = drivesText.empty() ? host.DefaultTable() : drivesText;
  auto fail = [&setup](const std::string& report) {
    if (setup.TableError.empty()) setup.TableError = report;
  };
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(';', start);
    if (end == std::string::npos) end = text.size();
    const std::string entry = text.substr(start, end - start);
    start = end + 1;
    if (entry.empty()) continue;  // ";;" separates nothing
    const char letter = AsciiUpper(entry[0]);
    if (entry.size() < 3 || entry[1] != ':' || entry[2] != '=' || letter < 'A' || letter > 'Z') {
      fail(EntryError(entry, "not of the form X:=TARGET"));
      continue;
    }
    bool taken = false;
    for (const DriveSlot& slot : setup.Drives) taken = taken || slot.Letter == letter;
    if (taken) {
      fail(EntryError(entry, std::string("drive ") + letter + ": is given twice"));
      continue;
    }
    const std::string written = entry.substr(3);
    if (written.empty()) {
      fail(EntryError(entry, "no target after :="));
      continue;
    }
    std::string target = written;
    if (!host.IsAbsolute(target)) {
      if (cwd.empty()) {
        fail(EntryError(entry, "a relative target needs the working directory, which is unknown"));
        continue;
      }
      target = cwd + host.Separator() + target;
    }
    std::string why;
    std::unique_ptr<Drive> drive = MakeDrive(host, target, written, why);
    if (drive == nullptr) {
      fail(EntryError(entry, why));
      continue;
    }
    setup.Drives.push_back({letter, std::move(drive)});
  }
  if (setup.Drives.empty()) fail("DELVO_DRIVES holds no drive (error 15)");

  // The current drive: the first whose directory holds the working
  // directory; none when the working directory cannot be known.
  if (cwd.empty()) {
    setup.CurrentDrive = 0;
    return setup;
  }
  const std::string here = host.RealPath(cwd);
  setup.CurrentDrive = setup.Drives.empty() ? 'C' : setup.Drives.front().Letter;
  for (const DriveSlot& slot : setup.Drives) {
    const std::string root = slot.Target->HostRoot();
    if (root.empty() || here.empty()) continue;
    if (!IsUnderHostRoot(here, root, host.Separator())) continue;
    setup.CurrentDrive = slot.Letter;
    setup.CurrentDir = SplitComponents(std::string_view(here).substr(root.size()), host.Separator());
    break;
  }
  return setup;
}

}  // namespace delvo
