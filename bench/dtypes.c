/* Tells what type the directory reads of each DIR give its entries, to check
 * the latency file system's --no-types: one line "ENTRIES UNKNOWN" (entries
 * read, and of those how many came as DT_UNKNOWN) over all the directories,
 * "." and ".." included. No entry is stat'ed.
 *
 *   delvo_bench_dtypes DIR... */
#include <dirent.h>
#include <stdio.h>

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: delvo_bench_dtypes DIR...\n");
    return 2;
  }
  unsigned long entries = 0, unknown = 0;
  for (int i = 1; i < argc; ++i) {
    DIR* d = opendir(argv[i]);
    if (d == NULL) {
      perror(argv[i]);
      return 1;
    }
    for (struct dirent* e; (e = readdir(d)) != NULL;) {
      ++entries;
      if (e->d_type == DT_UNKNOWN) ++unknown;
    }
    closedir(d);
  }
  printf("%lu %lu\n", entries, unknown);
  return 0;
}
