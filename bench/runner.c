/* Runs one benchmark command the way the benchmark wants it and reports
 * "WALL_SECONDS MAXRSS_KB STATUS CPU_SECONDS" on standard output (CPU: the
 * child's user and system time together).
 *
 *   delvo_bench_runner [--tty] OUTFILE COMMAND [ARGS...]
 *
 * The command runs in a new session (no controlling terminal), with standard
 * input from /dev/null, standard output to OUTFILE and standard error to
 * /dev/null. With --tty its session gets a fresh pseudo-terminal of 80 x 25
 * as controlling terminal, standard input and standard error, which this
 * program drains as a terminal would.
 * Built small and static, so that its own memory does not count in the
 * child's peak. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

static double Now(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

int main(int argc, char** argv) {
  int tty = 0;
  int a = 1;
  if (a < argc && strcmp(argv[a], "--tty") == 0) {
    tty = 1;
    ++a;
  }
  if (argc - a < 2) {
    fprintf(stderr, "usage: delvo_bench_runner [--tty] OUTFILE COMMAND [ARGS...]\n");
    return 2;
  }
  const char* outName = argv[a];
  char** cmd = argv + a + 1;

  int master = -1;
  char slaveName[128] = "";
  if (tty) {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 ||
        ptsname_r(master, slaveName, sizeof slaveName) != 0) {
      perror("delvo_bench_runner: pty");
      return 2;
    }
  }
  const int out = open(outName, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (out < 0 || null < 0) {
    perror("delvo_bench_runner: open");
    return 2;
  }

  /* The runner holds the terminal open until the child has it, so the drain
   * cannot see a terminal that nobody holds yet; the pipe closes at exec. */
  int hold = -1;
  int sync[2] = {-1, -1};
  if (tty) {
    hold = open(slaveName, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (hold < 0 || pipe2(sync, O_CLOEXEC) != 0) {
      perror("delvo_bench_runner: pty");
      return 2;
    }
  }

  const double start = Now();
  const pid_t pid = fork();
  if (pid < 0) {
    perror("delvo_bench_runner: fork");
    return 2;
  }
  if (pid == 0) {
    setsid();
    if (tty) {
      /* The first terminal a session leader opens becomes its controlling one. */
      const int slave = open(slaveName, O_RDWR);
      if (slave < 0) _exit(126);
      ioctl(slave, TIOCSCTTY, 0);
      struct winsize ws = {25, 80, 0, 0};
      ioctl(slave, TIOCSWINSZ, &ws);
      /* As typed at a terminal with the listing redirected to a file. */
      dup2(slave, 0);
      dup2(out, 1);
      dup2(slave, 2);
      close(slave);
    } else {
      dup2(null, 0);
      dup2(out, 1);
      dup2(null, 2);
    }
    execvp(cmd[0], cmd);
    _exit(127);
  }
  close(out);
  if (tty) {
    char c;
    close(sync[1]);
    while (read(sync[0], &c, 1) < 0 && errno == EINTR) {
    }
    close(hold);
    /* Drain until the last holder of the terminal has gone. */
    static char buf[65536];
    for (;;) {
      const ssize_t n = read(master, buf, sizeof buf);
      if (n > 0) continue;
      if (n < 0 && errno == EINTR) continue;
      break;
    }
  }
  int status = 0;
  struct rusage ru;
  while (wait4(pid, &status, 0, &ru) < 0 && errno == EINTR) {
  }
  const double wall = Now() - start;
  const double cpu = (double)ru.ru_utime.tv_sec + (double)ru.ru_utime.tv_usec / 1e6 + (double)ru.ru_stime.tv_sec +
                     (double)ru.ru_stime.tv_usec / 1e6;
  printf("%.6f %ld %d %.6f\n", wall, ru.ru_maxrss, WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status),
         cpu);
  return 0;
}
