// FAT volumes as DOS drives: entries in directory order, names as stored,
// attributes and date-times straight from the directory entries.
#include "fat/fat_drive.h"

#include <algorithm>
#include <unordered_set>
#include <vector>

#include "dos/dos_error.h"
#include "fat/fat_volume.h"

namespace delvo {

namespace {

constexpr size_t PathMax = 4095;  // the same limit as on host drives

// Code page 437, bytes 128 to 255.
const char* const Cp437High[128] = {
    "Ç", "ü", "é", "â", "ä", "à", "å", "ç", "ê", "ë", "è", "ï", "î", "ì", "Ä", "Å",
    "É", "æ", "Æ", "ô", "ö", "ò", "û", "ù", "ÿ", "Ö", "Ü", "¢", "£", "¥", "₧", "ƒ",
    "á", "í", "ó", "ú", "ñ", "Ñ", "ª", "º", "¿", "⌐", "¬", "½", "¼", "¡", "«", "»",
    "░", "▒", "▓", "│", "┤", "╡", "╢", "╖", "╕", "╣", "║", "╗", "╝", "╜", "╛", "┐",
    "└", "┴", "┬", "├", "─", "┼", "╞", "╟", "╚", "╔", "╩", "╦", "╠", "═", "╬", "╧",
    "╨", "╤", "╥", "╙", "╘", "╒", "╓", "╫", "╪", "┘", "┌", "█", "▄", "▌", "▐", "▀",
    "α", "ß", "Γ", "π", "Σ", "σ", "µ", "τ", "Φ", "Θ", "Ω", "δ", "∞", "φ", "ε", "∩",
    "≡", "±", "≥", "≤", "⌠", "⌡", "÷", "≈", "°", "∙", "·", "√", "ⁿ", "²", "■", "\u00A0",
};

bool AppendPart(const uint8_t* bytes, size_t n, bool backslash, std::string& out) {
  while (n > 0 && bytes[n - 1] == ' ') --n;
  // Most names are plain ASCII: taken in one piece.
  const auto plain = [backslash](uint8_t b) { return b != 0 && b < 0x80 && (b != '\\' || backslash); };
  if (std::all_of(bytes, bytes + n, plain)) {
    out.append(reinterpret_cast<const char*>(bytes), n);
    return true;
  }
  for (size_t i = 0; i < n; ++i) {
    const uint8_t b = bytes[i];
    // Control bytes are kept (a listing shows each as "?"); a NUL would cut
    // the name wherever it is passed on.
    if (b == 0 || (b == '\\' && !backslash)) return false;
    if (b >= 0x80) out += Cp437High[b - 0x80];
    else out += static_cast<char>(b);
  }
  return true;
}

// The shown name of a short entry; with `backslash`, a "\" is kept rather
// than refused (for naming an entry that is left out for it).
bool NameText(const uint8_t* raw11, bool backslash, std::string& name) {
  name.clear();
  uint8_t base[8];
  std::copy(raw11, raw11 + 8, base);
  if (base[0] == 0x05) base[0] = 0xE5;  // the stand-in for a first byte E5, the deleted mark
  if (!AppendPart(base, 8, backslash, name) || name.empty()) return false;
  // The extension goes straight after a "." that is taken back when there is none.
  const size_t dot = name.size();
  name += '.';
  if (!AppendPart(raw11 + 8, 3, backslash, name)) return false;
  if (name.size() == dot + 1) name.resize(dot);
  return true;
}

struct Listed {
  FatEntry Entry;
  std::string Name;
  bool Erased = false;
};

class FatDirectory : public DirectoryHandle {
 public:
  // The first clusters of the directories entered so far from one root
  // (the root itself as 0, or as the FAT32 root cluster).
  using Entered = std::unordered_set<uint32_t>;

  // Reads the directory whose first cluster is `read` (0: the root).
  FatDirectory(std::shared_ptr<FatVolume> volume, uint32_t read, std::shared_ptr<Entered> entered, size_t pathBytes)
      : volume_(std::move(volume)), entered_(std::move(entered)), pathBytes_(pathBytes) {
    const bool isRoot = read == 0;
    std::vector<FatEntry> found;
    // A directory read only in part (or not at all) is said by the walk;
    // what was found up to the damage is listed.
    if (!volume_->ReadDirectory(read, found)) readError_ = DiskReadError;
    for (FatEntry& e : found) {
      std::string name;
      if (!ShortNameText(e.Raw.data(), name)) {
        // A name holding "\" is left out as on host drives, by name; any
        // other name no path can carry (empty, or with a NUL) is damage.
        if (NameText(e.Raw.data(), true, name)) leftOut_.push_back(std::move(name));
        else readError_ = DiskReadError;
        continue;
      }
      // "." and ".." are the directory's own entries; a root has none.
      if (isRoot && (name == "." || name == "..")) continue;
      entries_.push_back({std::move(e), std::move(name)});
    }
  }

  size_t Count() const override { return entries_.size(); }
  std::string_view NameAt(size_t i) const override { return entries_[i].Name; }
  bool IsDirectoryAt(size_t i) const override { return IsDirectory(entries_[i]); }

  bool Stat(size_t i, SearchRec& S) override {
    const Listed& l = entries_[i];
    if (l.Erased) return false;
    S.Attr = l.Entry.Attr() & AnyFile;
    if (IsDirectory(l)) S.Attr = (S.Attr & ~VolumeID) | Directory;
    S.Time = l.Entry.Time();
    const bool isDirectory = (S.Attr & Directory) != 0;
    S.Size = isDirectory ? 0 : l.Entry.Size();
    S.Regular = (S.Attr & (Directory | VolumeID)) == 0;
    return true;
  }

  std::unique_ptr<DirectoryHandle> OpenSub(size_t i) override {
    openError_ = 0;
    const Listed& l = entries_[i];
    if (!l.Entry.IsDirectory() || l.Name == "." || l.Name == "..") return nullptr;
    const uint32_t cluster = l.Entry.FirstCluster(volume_->Geometry().Type);
    const size_t pathBytes = pathBytes_ + l.Name.size() + 1;
    // A subdirectory without a cluster is damage; one deeper than paths go
    // is not entered, so that a hostile image cannot exhaust the walk's stack.
    if (cluster == 0) {
      openError_ = DiskReadError;
      return nullptr;
    }
    if (pathBytes > PathMax) {
      openError_ = PathNotFound;
      return nullptr;
    }
    // A directory already entered below this root is a loop, or shared by
    // two entries of a damaged image: entered once, so that a hostile image
    // cannot make a walk endless or exponential.
    if (!entered_->insert(cluster).second) {
      openError_ = DiskReadError;
      return nullptr;
    }
    return std::make_unique<FatDirectory>(volume_, cluster, entered_, pathBytes);
  }

  // The user has answered for the file: a read-only one is erased too.
  int Erase(size_t i) override { return EraseAs(i, false); }
  std::shared_ptr<HeldErases> Holder() override { return volume_; }
  int EraseHeld(size_t i) override { return EraseAs(i, true); }

  int ReadHead(size_t i, char* buf, int want, int& got) override {
    got = 0;
    const Listed& l = entries_[i];
    if (l.Erased || IsDirectory(l) || (l.Entry.Attr() & VolumeID) != 0) return -1;
    if (want <= 0) return 0;
    size_t read = 0;
    const int err = volume_->ReadHead(l.Entry, reinterpret_cast<uint8_t*>(buf), static_cast<size_t>(want), read);
    got = static_cast<int>(read);
    return err;
  }

  int OpenError() const override { return openError_; }
  int ReadError() const override { return readError_; }
  const std::vector<std::string>& LeftOut() const override { return leftOut_; }

 private:
  int EraseAs(size_t i, bool hold) {
    Listed& l = entries_[i];
    if (l.Erased) return FileNotFound;
    const int err = volume_->Erase(l.Entry, true, hold);
    if (err == 0) l.Erased = true;
    return err;
  }

  // "." and ".." are directories even where damage cleared their bit: they
  // are never offered as files.
  static bool IsDirectory(const Listed& l) { return l.Entry.IsDirectory() || l.Name == "." || l.Name == ".."; }


  std::shared_ptr<FatVolume> volume_;
  std::shared_ptr<Entered> entered_;
  size_t pathBytes_;
  std::vector<Listed> entries_;
  int readError_ = 0;
  int openError_ = 0;
  std::vector<std::string> leftOut_;
};

class FatDrive : public Drive {
 public:
  explicit FatDrive(std::shared_ptr<FatVolume> volume) : volume_(std::move(volume)) {}

  std::unique_ptr<DirectoryHandle> OpenRoot() override {
    // The lock is taken for drives a delete run really walks, not for every
    // drive of the table.
    if (wantWritable_ && !writable_) {
      const int err = volume_->MakeWritable();
      if (err != 0) {
        const char* why = volume_->Refusal();
        FailIo(err, "cannot open the image for deleting", why != nullptr ? why : "");
      }
      writable_ = true;
    }
    const FatGeometry& g = volume_->Geometry();
    auto entered = std::make_shared<std::unordered_set<uint32_t>>();
    entered->insert(g.Type == FatType::Fat32 ? g.RootCluster : 0);
    return std::make_unique<FatDirectory>(volume_, 0, std::move(entered), 3);
  }

  int64_t FreeBytes() override { return volume_->FreeBytes(); }
  int64_t TotalBytes() override { return volume_->TotalBytes(); }
  int FinishDeleting() override { return volume_->FinishErasing(); }

  int PrepareForWriting() override {
    wantWritable_ = true;
    return 0;
  }

 private:
  std::shared_ptr<FatVolume> volume_;
  bool wantWritable_ = false;
  bool writable_ = false;
};

}  // namespace

bool ShortNameText(const uint8_t* raw11, std::string& name) { return NameText(raw11, false, name); }

std::unique_ptr<Drive> MakeFatDrive(std::shared_ptr<BlockDevice> device, int partition) {
  std::shared_ptr<FatVolume> volume = FatVolume::Mount(std::move(device), partition);
  return MakeFatDrive(std::move(volume));
}

std::unique_ptr<Drive> MakeFatDrive(std::shared_ptr<FatVolume> volume) {
  if (volume == nullptr) return nullptr;
  return std::make_unique<FatDrive>(std::move(volume));
}

}  // namespace delvo
