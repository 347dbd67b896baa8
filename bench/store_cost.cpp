// What reading an entry's DOS attribute store costs next to the lookup the
// host drive makes anyway: each way, per entry of one directory, warm cache.
//
//   delvo_bench_store_cost [ROUNDS] DIR
//
// Prints, per way, the best of ROUNDS (default 9) rounds over every entry of
// DIR, in microseconds per entry and as a multiple of fstatat.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "linux/dos_attrib_store_linux.h"

namespace {

// Times a whole pass over the names and divides by their count, so the clock's own cost is spread
// over the directory: 500 us for 1000 names gives 0.5. The smallest round is kept, since
// interruptions only add time. `names` must not be empty, which main checks before the first call.
double Best(int rounds, const std::vector<std::string>& names, const std::function<void(const char*)>& fn) {
  double best = 1e300;
  for (int r = 0; r < rounds; ++r) {
    const auto t0 = std::chrono::steady_clock::now();
    for (const std::string& n : names) fn(n.c_str());
    const auto t1 = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double, std::micro>(t1 - t0).count() / static_cast<double>(names.size()));
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: delvo_bench_store_cost [ROUNDS] DIR\n");
    return 2;
  }
  const int rounds = argc == 3 ? std::atoi(argv[1]) : 9;
  // DIR is the last argument in both forms: argv[1] alone, argv[2] after ROUNDS.
  const std::string dir = argv[argc - 1];
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // closedir also closes the descriptor given to fdopendir, so the stream gets a duplicate and
  // `fd` stays open for the lookups below.
  DIR* d = fd < 0 ? nullptr : ::fdopendir(::dup(fd));
  if (d == nullptr) {
    std::perror(dir.c_str());
    return 1;
  }
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(d)) {
    // Drops just "." and "..": ".a" stays because of its second character, "..." because of its
    // third.
    if (e->d_name[0] != '.' || (e->d_name[1] != 0 && (e->d_name[1] != '.' || e->d_name[2] != 0))) names.emplace_back(e->d_name);
  }
  ::closedir(d);
  if (names.empty()) {
    std::fprintf(stderr, "%s: no entries\n", dir.c_str());
    return 1;
  }
  struct stat st;
  ::fstat(fd, &st);
  // Copied out of `st` here, because the timed fstatat calls overwrite that structure.
  const uint64_t device = st.st_dev;
  delvo::DosAttribReader automatic(delvo::StoreAccess::Auto);
  delvo::DosAttribReader proc(delvo::StoreAccess::ThroughProc);
  unsigned char buf[128];
  size_t found = 0;
  // Untimed: besides counting the stores, this pass touches each entry once, so the first timed
  // round already runs on a warm cache.
  for (const std::string& n : names) found += automatic.Read(fd, n.c_str(), device).Status == delvo::StoreStatus::Found;

  const double stat = Best(rounds, names, [&](const char* n) { ::fstatat(fd, n, &st, AT_SYMLINK_NOFOLLOW); });
  const double direct = Best(rounds, names, [&](const char* n) { automatic.Read(fd, n, device); });
  const double through = Best(rounds, names, [&](const char* n) { proc.Read(fd, n, device); });
  // Joining the path string is inside the timed call, as is the kernel's walk through all of `dir`
  // for each entry.
  const double path = Best(rounds, names, [&](const char* n) {
    ::lgetxattr((dir + "/" + n).c_str(), delvo::SambaAttribName, buf, sizeof buf);
  });
  std::printf("%zu entries, %zu with a store, kernel %s getxattrat; best of %d rounds\n", names.size(), found,
              delvo::KernelHasGetxattrat() ? "has" : "lacks", rounds);
  // The ratio is to the fstatat time captured here, so the first row reads 1.00 and 1.5 us against
  // 0.5 us reads 3.00.
  const auto row = [stat](const char* what, double us) { std::printf("  %-40s %7.3f us/entry  %5.2f x fstatat\n", what, us, us / stat); };
  row("fstatat (the lookup)", stat);
  row(delvo::KernelHasGetxattrat() ? "store read, getxattrat" : "store read, Auto (through /proc)", direct);
  row("store read, through /proc/self/fd/N/name", through);
  row("lgetxattr by whole path (no reader)", path);
  return 0;
}
