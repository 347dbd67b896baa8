// Error texts and the I/O failure exit.
#include "dos/dos_error.h"

#include "dos/run_end.h"

namespace delvo {

// Turns error numbers into short texts and ends a run by throwing RunEnd with the number and a
// report. Numbers without a case, InvalidDrive and OtherError among them, read as "hardware
// failure".
std::string DosErrorText(int code) {
  switch (code) {
    case FileNotFound:
      return "file not found";
    case PathNotFound:
      return "path not found";
    case TooManyOpenFiles:
      return "too many open files";
    case AccessDenied:
      return "access denied";
    case DiskReadError:
      return "disk read error";
    case DiskWriteError:
      return "disk write error";
    case WriteProtected:
      return "disk is write-protected";
    default:
      return "hardware failure";
  }
}

void FailIo(int code) {
  // Code 5 reports "I/O error 5: access denied".
  throw RunEnd{code, "I/O error " + std::to_string(code) + ": " + DosErrorText(code)};
}

void FailIo(int code, std::string_view what, std::string_view why) {
  std::string report(what);
  report += ": ";
  // A given reason replaces the standard text, but the number is still appended.
  if (why.empty()) report += DosErrorText(code);
  else report += why;
  report += " (error " + std::to_string(code) + ")";
  throw RunEnd{code, std::move(report)};
}

}  // namespace delvo
