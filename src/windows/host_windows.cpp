// Windows paths and targets: what a drive-table target is, the drive it
// makes, and the real drives.
#include "windows/host_windows.h"

#include <windows.h>

#include <array>
#include <vector>

#include "dos/ascii.h"
#include "fat/image_drives.h"
#include "windows/fat_image_windows.h"
#include "windows/host_drive_windows.h"
#include "windows/unique_handle_windows.h"
#include "windows/wide_windows.h"

namespace delvo {

namespace {

// Answers questions about Windows paths and targets, makes drives on directories, lists the drives
// that are ready, and merges drive tables. One stateless object serves the path and drive
// questions; paths handed to it as narrow strings are widened for the system calls. Look
// classifies a target, while RealPath gives the full form of one that exists. MergeDriveTables
// works on text alone and takes entries in the form DefaultTable writes.
bool IsSep(char c) { return c == '\\' || c == '/'; }

class Win32Host final : public DriveHost {
 public:
  char Separator() const override { return '\\'; }
  char ListSeparator() const override { return ';'; }
  bool TranslatesHostWords() const override { return false; }

  bool IsAbsolute(std::string_view path) const override {
    // "C:" and "C:tmp" fail here, as they depend on the current directory of that drive.
    if (path.size() >= 3 && AsciiUpper(path[0]) >= 'A' && AsciiUpper(path[0]) <= 'Z' && path[1] == ':' &&
        IsSep(path[2])) {
      return true;
    }
    return path.size() >= 2 && IsSep(path[0]) && IsSep(path[1]);  // \\server\share
  }

  // The full path of an absolute path that names something; no link is
  // resolved (a mapped drive letter stays that letter).
  std::string RealPath(const std::string& path) const override {
    // A doubled separator past the start is a root-relative DOS path joined
    // onto the working directory, which names no host path.
    for (size_t i = 2; i + 1 < path.size(); ++i) {
      // Starting at 2 lets the leading pair of "\\server\share" pass, while "C:\\tmp" has its pair
      // at 2 and 3 and gives an empty result.
      if (IsSep(path[i]) && IsSep(path[i + 1])) return {};
    }
    const std::wstring wide = Widen(path);
    // With no buffer the call returns the size needed, terminating null included: 7 for "C:\tmp".
    const DWORD n = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (n == 0) return {};
    std::wstring full(n, L'\0');
    const DWORD got = ::GetFullPathNameW(wide.c_str(), n, full.data(), nullptr);
    // On success the count leaves out the null (6 for "C:\tmp"), so a count of n or more means the
    // path grew between the two calls.
    if (got == 0 || got >= n) return {};
    full.resize(got);
    if (::GetFileAttributesW(full.c_str()) == INVALID_FILE_ATTRIBUTES) return {};
    // "C:\tmp\" loses its last separator, but "C:\" has three characters and keeps the one that
    // makes it a root.
    std::string out = Narrow(full);
    while (out.size() > 3 && out.back() == '\\') out.pop_back();
    if (out.size() >= 2 && out[1] == ':') out[0] = AsciiUpper(out[0]);
    return out;
  }

  TargetFacts Look(const std::string& path) const override {
    const std::wstring wide = Widen(path);
    const DWORD a = ::GetFileAttributesW(wide.c_str());
    // The second value tells a refused look from a name that is not there; the error must be read
    // before another call replaces it.
    if (a == INVALID_FILE_ATTRIBUTES) return {TargetKind::Missing, ::GetLastError() == ERROR_ACCESS_DENIED};
    if ((a & FILE_ATTRIBUTE_DIRECTORY) != 0) return {TargetKind::Dir, false};
    if ((a & FILE_ATTRIBUTE_DEVICE) != 0) return {TargetKind::Other, false};
    // Attributes alone may not reveal a device, so the file is opened to ask its type; sharing
    // lets others keep reading and writing.
    const UniqueHandle h(::CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (h.Valid() && ::GetFileType(h.Get()) != FILE_TYPE_DISK) return {TargetKind::Other, false};
    // Whatever makes the open fail, a sharing conflict included, sets the second value.
    return {TargetKind::RegularFile, !h.Valid()};
  }

  std::unique_ptr<Drive> MakeDirectoryDrive(const std::string& realRoot) const override {
    const DWORD a = ::GetFileAttributesW(Widen(realRoot).c_str());
    // Null when the root has gone or is no directory by now.
    if (a == INVALID_FILE_ATTRIBUTES || (a & FILE_ATTRIBUTE_DIRECTORY) == 0) return nullptr;
    return MakeHostDrive(realRoot);
  }

  // One device per image file, known by its volume and file index.
  std::unique_ptr<ImageDrives> NewImageDrives() const override { return MakeImageDrives(OpenImageDevice); }

  // The drives that are there and ready (a drive without its disk is left
  // out, as it cannot be read).
  std::string DefaultTable() const override {
    const DWORD mask = ::GetLogicalDrives();
    std::string table;
    for (int i = 0; i < 26; ++i) {
      // Bit 0 stands for A, so bit 2 yields "C:=C:\".
      if ((mask & (1u << i)) == 0) continue;
      const char letter = static_cast<char>('A' + i);
      const std::array<wchar_t, 4> root = {static_cast<wchar_t>(L'A' + i), L':', L'\\', L'\0'};
      if (::GetDriveTypeW(root.data()) == DRIVE_NO_ROOT_DIR) continue;
      if (::GetFileAttributesW(root.data()) == INVALID_FILE_ATTRIBUTES) continue;
      if (!table.empty()) table += ';';
      // The letter must become a string first, since a char plus a literal would be pointer
      // arithmetic.
      table += std::string(1, letter) + ":=" + letter + ":\\";
    }
    return table;
  }
};

}  // namespace

const DriveHost& WindowsHost() {
  static const Win32Host host;
  return host;
}

std::string MergeDriveTables(const std::string& real, const std::string& delvoDrives) {
  // Each letter keeps a list, because the given entries may name one letter several times, and
  // their order is kept.
  std::array<std::vector<std::string>, 26> byLetter;
  std::vector<std::string> unlettered;
  auto split = [](const std::string& text) {
    std::vector<std::string> entries;
    size_t start = 0;
    while (start <= text.size()) {
      size_t end = text.find(';', start);
      if (end == std::string::npos) end = text.size();
      // Empty pieces, as from ";;" or a trailing ";", are dropped.
      if (end > start) entries.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    return entries;
  };
  auto letterOf = [](const std::string& entry) {
    const char c = entry.empty() ? 0 : AsciiUpper(entry[0]);
    return entry.size() >= 2 && entry[1] == ':' && c >= 'A' && c <= 'Z' ? c - 'A' : -1;
  };
  // The given entries must go in first, since a real drive fills only a letter still empty. Real
  // "C:=C:\;D:=D:\" with given "d:=Z:\tmp;foo" makes "C:=C:\;d:=Z:\tmp;foo".
  for (const std::string& entry : split(delvoDrives)) {
    const int l = letterOf(entry);
    if (l < 0) unlettered.push_back(entry);
    else byLetter[static_cast<size_t>(l)].push_back(entry);
  }
  for (const std::string& entry : split(real)) {
    const int l = letterOf(entry);
    // A real entry without a letter, or a second one for the same letter, is left out.
    if (l >= 0 && byLetter[static_cast<size_t>(l)].empty()) byLetter[static_cast<size_t>(l)].push_back(entry);
  }
  std::string table;
  auto add = [&table](const std::string& entry) {
    if (!table.empty()) table += ';';
    table += entry;
  };
  for (const auto& entries : byLetter) {
    for (const std::string& entry : entries) add(entry);
  }
  for (const std::string& entry : unlettered) add(entry);
  return table;
}

}  // namespace delvo
