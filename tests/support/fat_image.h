// FAT test images made with mtools and dosfstools, and checks on them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/shell.h"

namespace delvo::testing {

// Runs a shell command with the pinned mtools environment (MTOOLS_SKIP_CHECK,
// TZ=UTC, SOURCE_DATE_EPOCH 2000-01-01); its standard output, and the exit
// status in `status` when given (otherwise a failure fails the test).
std::string Tool(const std::string& command, int* status = nullptr);


// A fresh copy of the rich fixture (tools/make-fat-fixture.sh) for FAT 12,
// 16 or 32, raw or inside partition 1 of an MBR disk.
std::string FixtureImage(int bits, bool mbr = false);

// A fresh empty image made by mformat with these arguments (for example
// "-f 1440"), with label TEST.
std::string EmptyImage(const std::string& mformatArgs);

// Copies a host file into the image with its time kept (mcopy -m).
void PutFile(const std::string& image, const std::string& dosPath, const std::string& content,
             const std::string& mtime = "2000-01-01 00:00:00");

// fsck.fat -n on the image (a partition image is copied out first); its
// exit status, with its output in `output`.
int Fsck(const std::string& image, std::string& output, uint64_t partitionOffset = 0);

// What mdir -a -b -/ lists: every path, directories with a trailing "/".
std::vector<std::string> MdirPaths(const std::string& image);
// The file's content read back with mtype; `ok` false when it is gone.
std::string ReadBack(const std::string& image, const std::string& dosPath, bool& ok);
// Free bytes as mdir reports them.
int64_t MdirFreeBytes(const std::string& image);

std::vector<uint8_t> ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace delvo::testing
