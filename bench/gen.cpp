// Makes a deterministic directory tree for the benchmark: the same arguments
// always give the same names, sizes, times, modes and file heads.
//
//   delvo_bench_gen [--sparse] [--dosattrib] FILES DIRS DEPTH SEED TARGET
//
// TARGET must not exist. Files with data get their first block written (the
// head that the compressed-executable scan reads) and the rest of their size
// as a hole; with --sparse no file has any data block at all. With
// --dosattrib every file and directory carries DOS attributes in
// user.DOSATTRIB as a Samba server stores them; the tree is otherwise the
// one made without it, name for name.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Rng {
  uint64_t state;
  uint64_t Next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  uint64_t Below(uint64_t n) { return Next() % n; }
};

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "delvo_bench_gen: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(1);
}

// Extensions with their weights in per mille; TXT, EXE and BAK are what the
// benchmark jobs look for.
struct Ext {
  const char* Text;
  int Weight;
};
const Ext Exts[] = {{"txt", 80}, {"TXT", 20}, {"exe", 40}, {"EXE", 10}, {"bak", 40}, {"Bak", 10},
                    {"c", 120},  {"h", 100},  {"doc", 60}, {"dat", 90}, {"com", 30}, {"bin", 50},
                    {"obj", 80}, {"lst", 40}, {"cfg", 30}, {"", 60},    {"tar.gz", 20}, {"md", 120}};

const char Letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-";

std::string Word(Rng& rng, size_t len) {
  std::string s;
  for (size_t i = 0; i < len; ++i) s += Letters[rng.Below(sizeof Letters - 1)];
  return s;
}

const char* PickExt(Rng& rng) {
  int total = 0;
  for (const Ext& e : Exts) total += e.Weight;
  int r = static_cast<int>(rng.Below(static_cast<uint64_t>(total)));
  for (const Ext& e : Exts) {
    if (r < e.Weight) return e.Text;
    r -= e.Weight;
  }
  return "";
}

// Mostly 8.3 names, some long ones, a few hidden.
std::string FileName(Rng& rng, uint64_t serial, const char* ext) {
  std::string name;
  const uint64_t kind = rng.Below(100);
  if (kind < 70) name = Word(rng, 1 + rng.Below(6));
  else if (kind < 97) name = Word(rng, 4 + rng.Below(20)) + " " + Word(rng, 2 + rng.Below(6));
  else {
    name = ".";
    name += Word(rng, 2 + rng.Below(6));
  }
  // The serial keeps names unique within a directory, whatever the case.
  char tail[24];
  std::snprintf(tail, sizeof tail, "%llx", static_cast<unsigned long long>(serial));
  name += tail;
  if (*ext != 0) {
    name += '.';
    name += ext;
  }
  return name;
}

int64_t PickSize(Rng& rng) {
  const uint64_t k = rng.Below(100);
  if (k < 3) return 0;
  if (k < 60) return static_cast<int64_t>(rng.Below(4096));
  if (k < 95) return static_cast<int64_t>(4096 + rng.Below(60000));
  return static_cast<int64_t>(65536 + rng.Below(8u << 20));
}

// Seconds from 1995 to 2024.
int64_t PickTime(Rng& rng) { return 788918400 + static_cast<int64_t>(rng.Below(946080000)); }

// DOS attributes as a Samba share's files carry them: most still to be
// backed up (A), the read-only files and the dot names marked R and H as
// Windows would show them, and a few more R, H and S. Most stores are in the
// binary form of today's Samba (version 5), some in the one of Samba 4.0 to
// 4.8 (version 3, after its hex text), a few in the hex text of Samba 3.
// Drawn from their own generator, so that the tree's names, sizes and times
// are those of the tree without them.
std::string DosAttribValue(Rng& rng, uint32_t attrib) {
  const uint64_t form = rng.Below(100);
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", attrib);
  std::string v;
  const auto put16 = [&v](uint32_t x) {
    v += static_cast<char>(x & 0xFF);
    v += static_cast<char>(x >> 8 & 0xFF);
  };
  const auto put32 = [&](uint32_t x) {
    put16(x & 0xFFFF);
    put16(x >> 16);
  };
  // A creation time of 2024-01-01 in Windows' 100 ns units since 1601.
  const uint64_t created = 133485408000000000ull + rng.Below(1ull << 40);
  if (form < 2) return std::string(text) + '\0';
  const uint32_t version = form < 10 ? 3 : 5;
  if (version == 3) v = text;
  v += '\0';
  if (v.size() % 2 != 0) v += '\0';
  put16(version);
  put16(version);
  while (v.size() % 4 != 0) v += '\0';
  put32(0x11);  // valid: the attribute word and the creation time
  put32(attrib);
  if (version == 3) {
    put32(0);                  // size of the extended attributes
    for (int i = 0; i < 4; ++i) put32(0);  // size and allocation size
  }
  put32(static_cast<uint32_t>(created));
  put32(static_cast<uint32_t>(created >> 32));
  if (version == 3) {
    put32(0);  // change time
    put32(0);
  }
  return v;
}

uint32_t FileAttrib(Rng& rng, bool readOnly, bool dotName) {
  uint32_t a = rng.Below(100) < 80 ? 0x20 : 0;
  if (readOnly || rng.Below(100) < 2) a |= 0x01;
  if (dotName || rng.Below(100) < 2) a |= 0x02;
  if (rng.Below(100) < 1) a |= 0x04;
  return a;
}

uint32_t DirAttrib(Rng& rng) { return 0x10 | (rng.Below(100) < 3 ? 0x02 : 0); }

void SetDosAttrib(const std::string& path, const std::string& value) {
  if (::lsetxattr(path.c_str(), "user.DOSATTRIB", value.data(), value.size(), 0) != 0) Die("setxattr " + path);
}

void SetTime(int dirfd, const char* name, int64_t t) {
  struct timespec ts[2];
  ts[0].tv_sec = ts[1].tv_sec = static_cast<time_t>(t);
  ts[0].tv_nsec = ts[1].tv_nsec = 0;
  if (::utimensat(dirfd, name, ts, AT_SYMLINK_NOFOLLOW) != 0) Die(std::string("utimensat ") + name);
}

}  // namespace

int main(int argc, char** argv) {
  bool sparse = false;
  bool dosattrib = false;
  int a = 1;
  for (; a < argc && argv[a][0] == '-' && argv[a][1] == '-'; ++a) {
    if (std::strcmp(argv[a], "--sparse") == 0) {
      sparse = true;
    } else if (std::strcmp(argv[a], "--dosattrib") == 0) {
      dosattrib = true;
    } else {
      break;
    }
  }
  if (argc - a != 5) {
    std::fprintf(stderr, "usage: delvo_bench_gen [--sparse] [--dosattrib] FILES DIRS DEPTH SEED TARGET\n");
    return 2;
  }
  const uint64_t files = std::strtoull(argv[a], nullptr, 10);
  const uint64_t dirs = std::strtoull(argv[a + 1], nullptr, 10);
  const uint64_t maxDepth = std::strtoull(argv[a + 2], nullptr, 10);
  const uint64_t seed = std::strtoull(argv[a + 3], nullptr, 10);
  const std::string target = argv[a + 4];
  if (dirs < 1 || maxDepth < 1) {
    std::fprintf(stderr, "delvo_bench_gen: DIRS and DEPTH must be at least 1\n");
    return 2;
  }

  // The shape: directory 0 is the root; every other one hangs below an
  // earlier one that is not yet at the deepest level.
  Rng rng{seed};
  std::vector<uint64_t> parent(dirs, 0), depth(dirs, 0);
  std::vector<std::string> path(dirs);
  path[0] = target;
  for (uint64_t d = 1; d < dirs; ++d) {
    uint64_t p;
    do {
      // Favour recent directories, so that the tree gets deep as well as wide.
      p = rng.Below(4) == 0 ? rng.Below(d) : d - 1 - rng.Below(std::min<uint64_t>(d, 8));
    } while (depth[p] + 1 > maxDepth);
    parent[d] = p;
    depth[d] = depth[p] + 1;
    std::string name = Word(rng, 2 + rng.Below(7));
    char tail[24];
    std::snprintf(tail, sizeof tail, "+%llx", static_cast<unsigned long long>(d));
    name += tail;
    if (rng.Below(20) == 0) name += ".d";
    path[d] = path[p] + "/" + name;
  }

  Rng attribRng{seed ^ 0xD05A77B1Bull};
  if (::mkdir(target.c_str(), 0755) != 0) Die("mkdir " + target);
  for (uint64_t d = 1; d < dirs; ++d) {
    if (::mkdir(path[d].c_str(), 0755) != 0) Die("mkdir " + path[d]);
    if (dosattrib) SetDosAttrib(path[d], DosAttribValue(attribRng, DirAttrib(attribRng)));
  }

  std::vector<char> block(4096);
  for (uint64_t f = 0; f < files; ++f) {
    const uint64_t d = rng.Below(dirs);
    const char* ext = PickExt(rng);
    const std::string name = FileName(rng, f, ext);
    const int64_t size = PickSize(rng);
    const int64_t mtime = PickTime(rng);
    // Read-only files are never backups, so that deleting without asking
    // never stops at a question.
    const bool backup = strcasecmp(ext, "bak") == 0;
    const uint64_t modeKind = rng.Below(100);
    const mode_t mode = (!backup && modeKind < 5) ? 0444 : (modeKind < 15 ? 0755 : 0644);
    // A few percent carry a compressor's mark in their first 48 bytes.
    const uint64_t markKind = rng.Below(100);
    const bool exe = strcasecmp(ext, "exe") == 0;
    const char* mark = nullptr;
    if (markKind < (exe ? 20 : 2)) mark = "PKLITE Copr.";
    else if (markKind < (exe ? 35 : 3)) mark = "LZ91";
    const uint64_t markAt = rng.Below(40);

    const std::string full = path[d] + "/" + name;
    const int fd = ::open(full.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) Die("create " + full);
    if (!sparse && size > 0) {
      const size_t head = static_cast<size_t>(std::min<int64_t>(size, 4096));
      // Digits and punctuation only: no compressor's mark by chance.
      for (size_t i = 0; i < head; ++i) block[i] = static_cast<char>('!' + (rng.Next() % 31));
      if (mark != nullptr && head >= 54) std::memcpy(block.data() + markAt, mark, std::strlen(mark));
      if (::write(fd, block.data(), head) != static_cast<ssize_t>(head)) Die("write " + full);
    }
    if (::ftruncate(fd, size) != 0) Die("ftruncate " + full);
    if (dosattrib) SetDosAttrib(full, DosAttribValue(attribRng, FileAttrib(attribRng, mode == 0444, name[0] == '.')));
    if (::fchmod(fd, mode) != 0) Die("fchmod " + full);
    ::close(fd);
    SetTime(AT_FDCWD, full.c_str(), mtime);
  }

  // Directory times last, deepest first, since filling a directory changes its time.
  for (uint64_t d = dirs; d-- > 0;) SetTime(AT_FDCWD, path[d].c_str(), PickTime(rng));
  return 0;
}
