/* Times whole processes from outside, start-up included.
 *
 *   timed_runs RUNS OUTPUT COMMAND... [--vs COMMAND...]
 *
 * Starts COMMAND (A) RUNS times, after one warm-up run, its standard output going to
 * OUTPUT (truncated each run). With --vs, the second command (B) runs in turn with A
 * (A B A B ...) and ratios are taken pair by pair, so drifting machine speed moves both
 * sides of each ratio alike. Prints one line:
 *   A_WALL_MS A_CPU_MS A_PEAK_KIB [B_WALL_MS B_CPU_MS B_PEAK_KIB WALL_RATIO]
 * times and the ratio are medians, peaks the largest resident set of any run. Fails
 * when a command fails. */
#define _DEFAULT_SOURCE
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char **environ;

struct sample {
  double wall_ms, cpu_ms, peak_kib;
};

static double milliseconds(struct timeval t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; }

/* ru_maxrss counts bytes on macOS, KiB elsewhere. */
static double peak_kib(long maxrss) {
#ifdef __APPLE__
  return maxrss / 1024.0;
#else
  return (double)maxrss;
#endif
}

static int run(char **command, const char *output, struct sample *out) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  struct timespec start, end;
  clock_gettime(CLOCK_MONOTONIC, &start);
  pid_t pid;
  int failed = posix_spawnp(&pid, command[0], &actions, NULL, command, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed) {
    fprintf(stderr, "timed_runs: cannot start %s: %s\n", command[0], strerror(failed));
    return 0;
  }
  int status;
  struct rusage usage;
  if (wait4(pid, &status, 0, &usage) != pid) return 0;
  clock_gettime(CLOCK_MONOTONIC, &end);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fprintf(stderr, "timed_runs: %s failed (status %d)\n", command[0], status);
    return 0;
  }
  out->wall_ms = (end.tv_sec - start.tv_sec) * 1e3 + (end.tv_nsec - start.tv_nsec) / 1e6;
  out->cpu_ms = milliseconds(usage.ru_utime) + milliseconds(usage.ru_stime);
  out->peak_kib = peak_kib(usage.ru_maxrss);
  return 1;
}

static int ascending(const void *a, const void *b) {
  double x = *(const double *)a, y = *(const double *)b;
  return (x > y) - (x < y);
}

static double median(double *values, int n) {
  qsort(values, (size_t)n, sizeof *values, ascending);
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

int main(int argc, char **argv) {
  if (argc < 4 || atoi(argv[1]) < 1) {
    fprintf(stderr, "usage: timed_runs RUNS OUTPUT COMMAND... [--vs COMMAND...]\n");
    return 2;
  }
  int runs = atoi(argv[1]);
  const char *output = argv[2];
  char **a = argv + 3, **b = NULL;
  for (char **arg = a; *arg; ++arg) {
    if (strcmp(*arg, "--vs") == 0) {
      *arg = NULL;
      b = arg + 1;
      break;
    }
  }
  int sides = b && *b ? 2 : 1;
  char **commands[2] = {a, b};
  double *figures = calloc((size_t)runs * 5, sizeof *figures);
  double *wall[2] = {figures, figures + runs}, *cpu[2] = {figures + 2 * runs, figures + 3 * runs};
  double *wall_ratio = figures + 4 * runs;
  double peak[2] = {0, 0};
  struct sample s[2];
  for (int side = 0; side < sides; ++side) {
    if (!run(commands[side], output, &s[side])) return 1;
  }
  for (int i = 0; i < runs; ++i) {
    for (int side = 0; side < sides; ++side) {
      if (!run(commands[side], output, &s[side])) return 1;
      wall[side][i] = s[side].wall_ms;
      cpu[side][i] = s[side].cpu_ms;
      if (s[side].peak_kib > peak[side]) peak[side] = s[side].peak_kib;
    }
    if (sides == 2) wall_ratio[i] = s[0].wall_ms / s[1].wall_ms;
  }
  for (int side = 0; side < sides; ++side) {
    printf("%s%.3f %.3f %.0f", side ? " " : "", median(wall[side], runs), median(cpu[side], runs), peak[side]);
  }
  if (sides == 2) printf(" %.3f", median(wall_ratio, runs));
  printf("\n");
  free(figures);
  return 0;
}
