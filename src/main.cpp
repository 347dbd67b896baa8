// DELVO: finds files by a DOS file specification, lists them, and deletes them on request.
//
// Map of src/:
//   platform/  the only code that touches the operating system: drives
//              (host directories, FAT disk images), DOS paths and masks,
//              FindFirst/FindNext, text files, error numbers, the terminal
//              and plain consoles, the keyboard, signals, and the in-memory
//              test screen
//   utils/     case conversion and the cursor
//   listing/   the run state, the listing line, the mask-pass decision,
//              compressed-executable detection, page pauses and Esc
//   walks/     the tree and PATH listing walks
//   delete/    the delete question and the deleting walks
//   run/       options, banner and help, and the run sequence
#include <exception>
#include <iostream>

#include "platform/linux_platform.h"
#include "run/run.h"

int main(int argc, char** argv) {
  try {
    // Closed standard streams are opened on /dev/null first of all, and the
    // drive table is checked before the console is touched.
    delvo::LinuxPlatform platform(argc, argv);
    if (platform.StartError() != 0) return platform.StartError();
    return delvo::RunDelvo(platform.Bundle());
  } catch (const std::exception& e) {
    std::cerr << "DELVO: " << e.what() << "\n";
    return 162;
  }
}
