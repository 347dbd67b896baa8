// Text files on file descriptors (Linux): standard output and DELVO.LOG.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "dos/drive.h"
#include "dos/text_out.h"

namespace delvo {

// A block-buffered text file on `fd`; closes it when `owned`. `name` says
// what a failed write was writing ("cannot write " and the name).
// `beforeWrite`, when set, is called before each write to `fd` (which may
// wait for a reader).
std::unique_ptr<TextOut> MakeFdTextOut(int fd, bool owned, std::string name, std::function<void()> beforeWrite = {});

// Creates or empties the regular file `name` in the directory `dirFd`
// (AT_FDCWD: the working directory itself), never through a symbolic link;
// a failure ends the run with a report naming the file. The file's identity
// goes to `id`.
std::unique_ptr<TextOut> CreateTextFile(int dirFd, const std::string& name, FileId& id);
// Test seam: when set, the reopen for writing takes the way by name (as
// without /proc), calling `hook` just before it; empty: /proc again.
void SetReopenByNameForTesting(std::function<void()> hook);

// The same, relative to the working directory.
std::unique_ptr<TextOut> CreateTextFile(const std::string& name, FileId& id);

// What `fd` writes to, when it is a regular file; unknown otherwise.
FileId RegularFileId(int fd);

}  // namespace delvo
