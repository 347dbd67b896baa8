// DELVO: finds files by a DOS file specification, lists them, and deletes them on request.
//
// Map of src/, one static library a folder, each linking only those below it:
//   dos/       the DOS model, no system calls: types, error numbers, the run
//              end, mask matching, text width and shown text, FindFirst/
//              FindNext, the drive, block-device, console and text-file
//              interfaces, file services, the drive table (DELVO_DRIVES,
//              drive kinds, current drive) over the host facts it is given,
//              the break flag, the buffered listing sink, owned handles, and
//              the start sequence both hosts follow (platform_start)
//   fat/       FAT12/16/32 volumes over a block device, no system calls
//   console/   terminal byte logic, no system calls: key decoder, cursor
//              tracker, progress throttle, the buffered screen both terminal
//              consoles are, the plain-line console (which may hold its lines
//              until a flush point), the queued and the line keyboards
//   linux/     every system call and nothing else: the host facts (POSIX
//              paths, targets, local time, errno), host drives, image files
//              and their locks, the terminal and plain consoles, text files on
//              owned descriptors, signals and the keyboard wait, the start
//              hooks and the end by a signal; the DOS attribute stores of
//              Samba and ntfs-3g, read and decoded
//   windows/   the same for Windows over Win32 (wide calls, UTF-8 inside):
//              the real drives, host directories and image files on handles,
//              Win32 errors, the console, the plain console, the start hooks
//   utils/     case conversion and the cursor
//   listing/   the run state and its options, the one line formatter (the
//              listing line and the columns the delete echo shares), the
//              mask-pass decision on an entry and the facts it returns,
//              compressed-executable detection, page pauses and Esc
//   walks/     the tree walk and the PATH walk, once each; what the mask pass
//              does with an accepted entry is a MaskPass the caller gives
//   delete/    the delete question and the erase of one entry, the run's own
//              files that are never offered, and the erases held back by
//              directory sector with the "File Deleted" lines that wait for
//              their write (no terminal)
//   run/       options, banner and help, the two mask passes (list and
//              pause, or list and offer for deletion), and the run sequence
//              that chooses one
#include <exception>
#include <iostream>

#include "run/run.h"
#ifdef _WIN32
#include "windows/windows_platform.h"
#else
#include "linux/linux_platform.h"
#endif

int main(int argc, char** argv) {
  try {
    int code = 0;
    {
      // Closed standard streams are opened on /dev/null first of all, and the
      // drive table is checked before the console is touched.
#ifdef _WIN32
      // The words come from the wide command line, in UTF-8.
      (void)argc;
      (void)argv;
      const auto host = delvo::MakeWindowsStart();
#else
      const auto host = delvo::MakeLinuxStart(argc, argv);
#endif
      delvo::StartedPlatform platform(*host);
      if (platform.StartError() != 0) return platform.StartError();
      code = delvo::RunDelvo(platform.Bundle());
    }
    // The platform is gone: the terminal is restored and every file closed.
    return delvo::EndProcess(code);
  } catch (const std::exception& e) {
    std::cerr << "DELVO: " << e.what() << "\n";
    return 162;
  }
}
