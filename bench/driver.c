/* Times whole-process runs of several commands, interleaved round by round
 * (A B C A B C ...), every run started the same way: fork, exec, wait4.
 *
 * usage: bench_driver [-r ROUNDS] [-w WARMUP] [-s SAMPLES.csv] [-t TAG]
 *                     NAME /abs/program [ARG...] [-- NAME /abs/program [ARG...]]...
 *
 * Prints one CSV line per command: median and quartiles of the wall time
 * (fork to reaped exit), median CPU time, and median and peak RSS from
 * wait4's ru_maxrss. Every run must exit 0; anything else stops the
 * benchmark, since the figures would no longer describe the intended path.
 *
 * fork, not vfork or posix_spawn: with a shared address space the kernel
 * charges the driver's own resident pages to the child's ru_maxrss at exec.
 * The driver keeps its own memory small for the same reason. */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

enum { kMaxCommands = 8, kMaxRounds = 100000 };

struct command {
  const char *name;
  char **argv;
  double *wall_us;
  double *cpu_us;
  double *rss_kib;
};

static void die(const char *what) {
  perror(what);
  exit(2);
}

static void usage(void) {
  fputs("usage: bench_driver [-r ROUNDS] [-w WARMUP] [-s SAMPLES.csv] [-t TAG]\n"
        "                    NAME /abs/program [ARG...] [-- NAME /abs/program [ARG...]]...\n",
        stderr);
  exit(2);
}

static long parse_count(const char *text, long max) {
  char *end = NULL;
  errno = 0;
  const long value = strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || value < 0 || value > max) usage();
  return value;
}

static double microseconds(const struct timeval *t) { return (double)t->tv_sec * 1e6 + (double)t->tv_usec; }

/* One run of `c`: its wall time, CPU time and peak RSS. */
static void run_once(const struct command *c, int dev_null, const char *phase, long round, double *wall_us,
                     double *cpu_us, double *rss_kib) {
  struct timespec start, end;
  if (clock_gettime(CLOCK_MONOTONIC, &start) != 0) die("clock_gettime");
  const pid_t pid = fork();
  if (pid < 0) die("fork");
  if (pid == 0) {
    if (dup2(dev_null, STDIN_FILENO) < 0 || dup2(dev_null, STDOUT_FILENO) < 0) _exit(126);
    execv(c->argv[0], c->argv);
    _exit(127);
  }
  int status = 0;
  struct rusage usage;
  pid_t reaped;
  do {
    reaped = wait4(pid, &status, 0, &usage);
  } while (reaped < 0 && errno == EINTR);
  if (reaped < 0) die("wait4");
  if (clock_gettime(CLOCK_MONOTONIC, &end) != 0) die("clock_gettime");

  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    if (WIFEXITED(status))
      fprintf(stderr, "bench_driver: %s (%s) exited with status %d in %s round %ld\n", c->name, c->argv[0],
              WEXITSTATUS(status), phase, round);
    else
      fprintf(stderr, "bench_driver: %s (%s) was killed by signal %d in %s round %ld\n", c->name, c->argv[0],
              WTERMSIG(status), phase, round);
    exit(1);
  }
  *wall_us = (double)(end.tv_sec - start.tv_sec) * 1e6 + (double)(end.tv_nsec - start.tv_nsec) / 1e3;
  *cpu_us = microseconds(&usage.ru_utime) + microseconds(&usage.ru_stime);
  *rss_kib = (double)usage.ru_maxrss;
}

static int compare_doubles(const void *a, const void *b) {
  const double x = *(const double *)a, y = *(const double *)b;
  return (x > y) - (x < y);
}

/* Quantile q of sorted[0..n), interpolating between neighbours. */
static double quantile(const double *sorted, long n, double q) {
  const double at = q * (double)(n - 1);
  const long below = (long)at;
  if (below + 1 >= n) return sorted[n - 1];
  return sorted[below] + (at - (double)below) * (sorted[below + 1] - sorted[below]);
}

static void sort(double *values, long n) { qsort(values, (size_t)n, sizeof *values, compare_doubles); }

int main(int argc, char **argv) {
  long rounds = 31, warmup = 3;
  const char *samples_path = NULL, *tag = "";
  int option;
  while ((option = getopt(argc, argv, "+r:w:s:t:")) != -1) {
    switch (option) {
      case 'r': rounds = parse_count(optarg, kMaxRounds); break;
      case 'w': warmup = parse_count(optarg, kMaxRounds); break;
      case 's': samples_path = optarg; break;
      case 't': tag = optarg; break;
      default: usage();
    }
  }
  if (rounds < 1) usage();

  /* NAME PROGRAM [ARG...], separated by "--"; argv is cut in place. */
  struct command commands[kMaxCommands];
  int count = 0;
  for (int i = optind; i < argc;) {
    if (count == kMaxCommands || argc - i < 2 || argv[i + 1][0] != '/') usage();
    commands[count].name = argv[i];
    commands[count].argv = &argv[i + 1];
    int j = i + 1;
    while (j < argc && strcmp(argv[j], "--") != 0) ++j;
    if (j < argc) argv[j++] = NULL;
    i = j;
    ++count;
  }
  if (count == 0) usage();

  for (int c = 0; c < count; ++c) {
    commands[c].wall_us = calloc((size_t)rounds, sizeof(double));
    commands[c].cpu_us = calloc((size_t)rounds, sizeof(double));
    commands[c].rss_kib = calloc((size_t)rounds, sizeof(double));
    if (!commands[c].wall_us || !commands[c].cpu_us || !commands[c].rss_kib) die("calloc");
  }
  const int dev_null = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (dev_null < 0) die("/dev/null");

  double scratch[3];
  for (long r = 0; r < warmup; ++r)
    for (int c = 0; c < count; ++c)
      run_once(&commands[c], dev_null, "warm-up", r, &scratch[0], &scratch[1], &scratch[2]);
  for (long r = 0; r < rounds; ++r)
    for (int c = 0; c < count; ++c)
      run_once(&commands[c], dev_null, "timed", r, &commands[c].wall_us[r], &commands[c].cpu_us[r],
               &commands[c].rss_kib[r]);

  if (samples_path) {
    FILE *samples = fopen(samples_path, "a");
    if (!samples) die(samples_path);
    if (fseek(samples, 0, SEEK_END) != 0) die(samples_path);
    if (ftell(samples) == 0) fputs("tag,round,command,wall_us,cpu_us,maxrss_kib\n", samples);
    for (long r = 0; r < rounds; ++r)
      for (int c = 0; c < count; ++c)
        fprintf(samples, "%s,%ld,%s,%.1f,%.0f,%.0f\n", tag, r, commands[c].name, commands[c].wall_us[r],
                commands[c].cpu_us[r], commands[c].rss_kib[r]);
    if (fclose(samples) != 0) die(samples_path);
  }

  printf("command,runs,median_us,q1_us,q3_us,min_us,median_cpu_us,median_rss_kib,peak_rss_kib\n");
  for (int c = 0; c < count; ++c) {
    struct command *k = &commands[c];
    sort(k->wall_us, rounds);
    sort(k->cpu_us, rounds);
    sort(k->rss_kib, rounds);
    printf("%s,%ld,%.1f,%.1f,%.1f,%.1f,%.1f,%.0f,%.0f\n", k->name, rounds, quantile(k->wall_us, rounds, 0.5),
           quantile(k->wall_us, rounds, 0.25), quantile(k->wall_us, rounds, 0.75), k->wall_us[0],
           quantile(k->cpu_us, rounds, 0.5), quantile(k->rss_kib, rounds, 0.5), k->rss_kib[rounds - 1]);
  }
  if (fflush(stdout) != 0) die("stdout");
  for (int c = 0; c < count; ++c) {
    free(commands[c].wall_us);
    free(commands[c].cpu_us);
    free(commands[c].rss_kib);
  }
  return 0;
}
