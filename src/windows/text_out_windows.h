// Text files on handles (Windows): standard output and DELVO.LOG.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>

#include "dos/drive.h"
#include "dos/text_out.h"

namespace delvo {

// A block-buffered text file on `h`; closes it when `owned`. Bytes go out as
// they are (UTF-8). `name` says what a failed write was writing;
// `beforeWrite`, when set, is called before each write to `h`.
std::unique_ptr<TextOut> MakeHandleTextOut(HANDLE h, bool owned, std::string name,
                                           std::function<void()> beforeWrite = {});

// Creates or empties the regular file `name` in the working directory,
// never through a reparse point (a link or junction of that name ends the
// run with 5 and nothing is written through it); a failure ends the run
// with a report naming the file. The file's identity goes to `id`.
std::unique_ptr<TextOut> CreateTextFile(const std::string& name, FileId& id);

// The identity of the file behind `h` (volume serial and file index) when
// it is a file on a disk; unknown otherwise.
FileId DiskFileId(HANDLE h);

// Writes all of `bytes`; answers 0 or the Win32 error of the write that failed.
uint32_t WriteAllHandle(HANDLE h, std::string_view bytes);

}  // namespace delvo
