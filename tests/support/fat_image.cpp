// FAT test images: built once per process from the fixture script, then copied.
#include "support/fat_image.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include "support/fixture.h"

namespace delvo::testing {

// Builds FAT disk images and checks them by running mtools, dosfstools and other shell commands
// through one popen helper; only the raw byte read and write at the end use streams directly. A
// caller that passes a status pointer judges the exit code itself, while without one a nonzero
// code fails the test. Images are plain files in new scratch directories, passed between the
// functions by host path, and paths are quoted before they reach the shell.
std::string Tool(const std::string& command, int* status) {
  // fsck.fat and mkfs.fat live in /usr/sbin, which an ordinary user's PATH lacks.
  const std::string full = "MTOOLS_SKIP_CHECK=1 TZ=UTC SOURCE_DATE_EPOCH=946684800 LC_ALL=C.UTF-8 "
                           "PATH=\"$PATH:/usr/sbin:/sbin\"; export MTOOLS_SKIP_CHECK TZ SOURCE_DATE_EPOCH LC_ALL PATH; " +
                           command;
  FILE* p = ::popen(full.c_str(), "r");
  if (p == nullptr) {
    ADD_FAILURE() << "cannot run: " << command;
    return {};
  }
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int rc = ::pclose(p);
  // A shell that did not exit normally, for example one killed by a signal, has no exit code and
  // is reported as 128.
  const int code = WIFEXITED(rc) ? WEXITSTATUS(rc) : 128;
  if (status != nullptr) *status = code;
  else if (code != 0) ADD_FAILURE() << "failed (" << code << "): " << command << "\n" << out;
  return out;
}

std::string FixtureImage(int bits, bool mbr) {
  // Holds the path of one master image for each pair, so (16, false) and (16, true) are built
  // separately.
  static std::map<std::pair<int, bool>, std::string> built;
  auto key = std::make_pair(bits, mbr);
  auto it = built.find(key);
  if (it == built.end()) {
    const std::string path = NewScratchDir() + "/fixture" + std::to_string(bits) + (mbr ? "mbr" : "raw") + ".img";
    Tool("sh " + Quote(std::string(DELVO_SOURCE_DIR) + "/tools/make-fat-fixture.sh") + " " + Quote(path) + " " +
          std::to_string(bits) + (mbr ? " mbr" : " raw") + " >/dev/null");
    it = built.emplace(key, path).first;
  }
  // The master's path is not handed out: a test may change its disk without altering what later
  // callers get.
  const std::string copy = NewScratchDir() + "/disk.img";
  Tool("cp --sparse=always " + Quote(it->second) + " " + Quote(copy));
  return copy;
}

std::string EmptyImage(const std::string& mformatArgs) {
  const std::string path = NewScratchDir() + "/disk.img";
  // mformatArgs stays unquoted so that the shell splits "-f 1440" into two arguments. The fixed
  // serial number keeps images alike between runs.
  Tool("mformat -C -i " + Quote(path) + " " + mformatArgs + " -v TEST -N 12345678 ::");
  return path;
}

void PutFile(const std::string& image, const std::string& dosPath, const std::string& content,
             const std::string& mtime) {
  const std::string dir = NewScratchDir();
  // Without a slash this is npos, and npos + 1 wraps to 0, so "A.TXT" is kept whole while
  // "/SUB/A.TXT" gives "A.TXT".
  const size_t slash = dosPath.find_last_of('/');
  const std::string name = dosPath.substr(slash + 1);
  const std::string host = dir + "/" + name;
  {
    // The inner scope closes the stream, so the content is on disk before touch sets the time and
    // mcopy reads the file.
    std::ofstream out(host, std::ios::binary);
    out << content;
  }
  Tool("touch -d " + Quote(mtime) + " " + Quote(host) + " && mcopy -m -i " + Quote(image) + " " + Quote(host) +
        " " + Quote("::" + dosPath));
}

int Fsck(const std::string& image, std::string& output, uint64_t partitionOffset) {
  std::string target = image;
  if (partitionOffset != 0) {
    target = NewScratchDir() + "/part.img";
    // dd counts in 512-byte blocks: offset 1048576 becomes skip=2048. The offset must be a
    // multiple of 512, and the copy runs on to the end of the image.
    Tool("dd if=" + Quote(image) + " of=" + Quote(target) + " bs=512 skip=" + std::to_string(partitionOffset / 512) +
          " status=none");
  }
  int status = 0;
  // Taking the status makes a damaged image a result for the caller to examine, not an immediate
  // test failure.
  output = Tool("fsck.fat -n " + Quote(target) + " 2>&1", &status);
  return status;
}

std::vector<std::string> MdirPaths(const std::string& image) {
  std::istringstream in(Tool("mdir -a -b -/ -i " + Quote(image) + " ::/"));
  std::vector<std::string> paths;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) paths.push_back(line);
  }
  return paths;
}

std::string ReadBack(const std::string& image, const std::string& dosPath, bool& ok) {
  int status = 0;
  std::string content = Tool("mtype -i " + Quote(image) + " " + Quote("::" + dosPath) + " 2>/dev/null", &status);
  ok = status == 0;
  return content;
}

int64_t MdirFreeBytes(const std::string& image) {
  // The last line: "<n> bytes free", digits grouped by blanks.
  const std::string out = Tool("mdir -i " + Quote(image) + " ::/ | grep 'bytes free'");
  // "1 457 664 bytes free" gives "1457664"; with no digits at all the result is -1.
  std::string digits;
  for (char c : out.substr(0, out.find("bytes free"))) {
    if (c >= '0' && c <= '9') digits += c;
  }
  return digits.empty() ? -1 : std::stoll(digits);
}

std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace delvo::testing
