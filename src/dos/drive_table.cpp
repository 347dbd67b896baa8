// Reading DELVO_DRIVES: the form of each entry, the kind of each target, and
// the one-line report of the first mistake.
#include "dos/drive_table.h"

#include "dos/ascii.h"
#include "dos/shown_text.h"

namespace delvo {

namespace {

// What the entries of one table share: the image files they have opened,
// and the notices about them.
struct TableReading {
  const DriveHost& Host;
  std::unique_ptr<ImageDrives> Images;
  std::vector<std::string> Notices;  // for the entry being read
};

// One kind of drive. It answers the drive made for `target` when the target
// is of its kind; null with `why` telling the reason when the target is of
// its kind but makes no drive; null with `why` empty when the target is not
// of its kind.
using DriveKind = std::unique_ptr<Drive> (*)(TableReading& table, const std::string& target, const TargetFacts& facts,
                                             std::string& why);

std::unique_ptr<Drive> DirectoryDrive(TableReading& table, const std::string& target, const TargetFacts& facts,
                                      std::string& why) {
  if (facts.Kind != TargetKind::Dir) return nullptr;
  const std::string real = table.Host.RealPath(target);
  std::unique_ptr<Drive> drive = real.empty() ? nullptr : table.Host.MakeDirectoryDrive(real);
  if (drive == nullptr) why = "the directory cannot be used";
  return drive;
}

std::unique_ptr<Drive> Image(TableReading& table, const std::string& file, int partition, std::string& why) {
  if (table.Images == nullptr) table.Images = table.Host.NewImageDrives();
  ImageDrive made = table.Images->Make(file, partition);
  if (made.Target == nullptr) why = made.Why;
  table.Notices = std::move(made.Notices);
  return std::move(made.Target);
}

std::unique_ptr<Drive> ImageFileDrive(TableReading& table, const std::string& target, const TargetFacts& facts,
                                  std::string& why) {
  if (facts.Kind != TargetKind::RegularFile) return nullptr;
  std::unique_ptr<Drive> drive = Image(table, target, 0, why);
  if (drive == nullptr && why.empty()) {
    why = facts.Denied ? "the image cannot be read: access denied" : "a file that holds no FAT volume";
  }
  return drive;
}

// "disk.img@N", N from 1 on: that partition of an image file. Only a target
// that names nothing as written is read so.
std::unique_ptr<Drive> PartitionDrive(TableReading& table, const std::string& target, const TargetFacts& facts,
                                      std::string& why) {
  const size_t at = target.rfind('@');
  if (facts.Kind != TargetKind::Missing || at == std::string::npos || at == 0) return nullptr;
  const std::string number = target.substr(at + 1);
  // Digits only, and no more than a partition number needs.
  if (number.empty() || number.size() > 6 || number.find_first_not_of("0123456789") != std::string::npos) {
    return nullptr;
  }
  const std::string image = target.substr(0, at);
  const TargetFacts file = table.Host.Look(image);
  if (file.Kind != TargetKind::RegularFile) return nullptr;
  const int partition = std::stoi(number);
  if (partition == 0) {
    why = "partitions are numbered from 1 (the image itself, without @0, is its first FAT partition)";
    return nullptr;
  }
  std::unique_ptr<Drive> drive = Image(table, image, partition, why);
  if (drive == nullptr && why.empty()) {
    why = file.Denied ? "the image cannot be read: access denied" : "partition " + number + " holds no FAT volume";
  }
  return drive;
}

// The kinds of drive, tried in order; a new kind is one more line.
constexpr DriveKind DriveKinds[] = {
    ImageFileDrive,
    PartitionDrive,
    DirectoryDrive,
};

// The drive for a target, or null with the reason in `why`.
std::unique_ptr<Drive> MakeDrive(TableReading& table, const std::string& target, const std::string& written,
                                 std::string& why) {
  const TargetFacts facts = table.Host.Look(target);
  for (const DriveKind kind : DriveKinds) {
    std::unique_ptr<Drive> drive = kind(table, target, facts, why);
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
  TableReading table{host, nullptr, {}};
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
    table.Notices.clear();
    std::unique_ptr<Drive> drive = MakeDrive(table, target, written, why);
    if (drive == nullptr) {
      fail(EntryError(entry, why));
      continue;
    }
    for (const std::string& notice : table.Notices) {
      setup.TableNotices.push_back("DELVO_DRIVES entry \"" + ShownText(entry) + "\": " + notice);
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
