// Reads only the head of the file: 54 bytes, whatever its size.
#include "listing/compress.h"

#include <cstring>

#include "listing/entry.h"
#include "listing/paging.h"
#include "dos/ascii.h"
#include "dos/dos_error.h"
#include "dos/shown_text.h"

namespace delvo {

namespace {
constexpr int HeadSize = 54;
constexpr int Window = 48;
}  // namespace

int16_t CompressionKind(const char* head) {
  char Txt[HeadSize];
  for (int i = 0; i < HeadSize; ++i) Txt[i] = AsciiUpper(head[i]);
  bool Lited = false;
  bool Lzed = false;
  bool Sqzed = false;
  for (int X = 0; X < Window; ++X) {
    if (std::memcmp(Txt + X, "PKLITE", 6) == 0) Lited = true;
    else if (std::memcmp(Txt + X, "LZ91", 4) == 0) Lzed = true;
    else if (std::memcmp(Txt + X, "HLSQZ", 5) == 0) Sqzed = true;
  }
  if (Lited) return 1;
  if (Lzed) return 2;
  if (Sqzed) return 3;
  return 0;
}

bool CheckForCompress(RunState& st, const SearchRec& S, const std::string& PathName, int16_t& CompType) {
  CompType = 0;
  if ((S.Attr & (Directory | VolumeID)) != 0 || S.Name == "." || S.Name == "..") return false;
  char Ch = 0;
  CheckKeyPress(st, Ch);
  // FIFOs, sockets, devices and symbolic links are listed as files but never
  // opened: opening one could wait forever or follow the link.
  if (!S.Regular) return false;

  char head[HeadSize];
  int got = 0;
  // The very entry that was enumerated is read: its stored name in its own
  // directory, not the case-converted path.
  const int err = S.Dir->ReadHead(S.Index, head, HeadSize, got);
  if (err < 0) return false;  // no longer a plain file since it was looked up
  if (err != 0) {
    std::string path = PathName + S.Name;
    ApplyCase(st, path);
    if (err == AccessDenied) {
      // Not ours to read: not compressed as far as the run can tell, and said.
      st.Notice("cannot read " + ShownText(path) + ": " + DosErrorText(err));
      return false;
    }
    FailIo(err, "cannot read " + ShownText(path));
  }
  // Past the end of a short file every further character reads as 26.
  for (int i = got; i < HeadSize; ++i) head[i] = 26;
  CompType = CompressionKind(head);
  return CompType != 0;
}

}  // namespace delvo
