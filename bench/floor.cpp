// The floor: the benchmark's jobs done with the fewest system calls, to
// measure the others against.
//
//   delvo_bench_floor list|head|unlink EXT ROOT
//
// Every directory is read with getdents64 into one large buffer (one read for
// all but huge directories) and left again; only entries whose name ends in
// ".EXT" (any case) are touched. list: fstatat, one line "name size date time
// directory" into a large output buffer. head: open, read 54 bytes, close;
// a line for each file whose head carries PKLITE or LZ91. unlink: unlinkat.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

enum class Job { List, Head, Unlink };

Job job;
const char* ext;
size_t extLen;
char out[1 << 20];
size_t outLen = 0;
char path[8192];

void Flush() {
  size_t done = 0;
  while (done < outLen) {
    const ssize_t n = ::write(1, out + done, outLen - done);
    if (n <= 0) _exit(1);
    done += static_cast<size_t>(n);
  }
  outLen = 0;
}

char* Reserve(size_t n) {
  if (outLen + n > sizeof out) Flush();
  return out + outLen;
}

bool Matches(const char* name, size_t len) {
  if (len < extLen + 1 || name[len - extLen - 1] != '.') return false;
  return strncasecmp(name + len - extLen, ext, extLen) == 0;
}

// One line: name, size, mm/dd/yy hh:mm, directory.
void Line(int dirfd, const char* name, size_t len, size_t pathLen) {
  struct stat st;
  if (::fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
  struct tm tm;
  localtime_r(&st.st_mtim.tv_sec, &tm);
  char* p = Reserve(len + pathLen + 64);
  std::memcpy(p, name, len);
  p += len;
  p += std::sprintf(p, " %lld %02d/%02d/%02d %02d:%02d ", static_cast<long long>(st.st_size), tm.tm_mon + 1,
                    tm.tm_mday, tm.tm_year % 100, tm.tm_hour, tm.tm_min);
  std::memcpy(p, path, pathLen);
  p += pathLen;
  *p++ = '\n';
  outLen = static_cast<size_t>(p - out);
}

bool Marked(const char* head, ssize_t n) {
  for (ssize_t i = 0; i + 4 <= n && i < 48; ++i) {
    if (i + 6 <= n && strncasecmp(head + i, "PKLITE", 6) == 0) return true;
    if (strncasecmp(head + i, "LZ91", 4) == 0) return true;
  }
  return false;
}

void Walk(int dirfd, size_t pathLen) {
  // 256 KiB per level covers directories of a few thousand entries in one read.
  static char buffers[64][256 * 1024];
  static int level = 0;
  if (level == 64) return;
  char* buf = buffers[level];
  ++level;
  for (;;) {
    const long n = ::syscall(SYS_getdents64, dirfd, buf, sizeof buffers[0]);
    if (n <= 0) break;
    // A read that left room for more entries got them all: no second call.
    const bool all = static_cast<size_t>(n) + 1024 < sizeof buffers[0];
    for (long pos = 0; pos < n;) {
      const char* rec = buf + pos;
      unsigned short reclen;
      std::memcpy(&reclen, rec + 16, sizeof reclen);
      pos += reclen;
      const unsigned char type = static_cast<unsigned char>(rec[18]);
      const char* name = rec + 19;
      if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
      const size_t len = std::strlen(name);
      if (type == DT_DIR) {
        const int sub = ::openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub < 0) continue;
        path[pathLen] = '/';
        std::memcpy(path + pathLen + 1, name, len);
        Walk(sub, pathLen + 1 + len);
        ::close(sub);
        continue;
      }
      if (!Matches(name, len)) continue;
      if (job == Job::List) {
        Line(dirfd, name, len, pathLen);
      } else if (job == Job::Head) {
        const int fd = ::openat(dirfd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) continue;
        char head[54];
        const ssize_t got = ::read(fd, head, sizeof head);
        ::close(fd);
        if (Marked(head, got)) Line(dirfd, name, len, pathLen);
      } else {
        ::unlinkat(dirfd, name, 0);
      }
    }
    if (all) break;
  }
  --level;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: delvo_bench_floor list|head|unlink EXT ROOT\n");
    return 2;
  }
  if (std::strcmp(argv[1], "list") == 0) job = Job::List;
  else if (std::strcmp(argv[1], "head") == 0) job = Job::Head;
  else if (std::strcmp(argv[1], "unlink") == 0) job = Job::Unlink;
  else return 2;
  ext = argv[2];
  extLen = std::strlen(ext);
  const size_t rootLen = std::strlen(argv[3]);
  if (rootLen >= sizeof path) return 2;
  std::memcpy(path, argv[3], rootLen);
  const int root = ::open(argv[3], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root < 0) return 1;
  Walk(root, rootLen);
  Flush();
  return 0;
}
