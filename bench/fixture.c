/* Sets the scene the helper meets at login: IDLE_COUNT idle processes and
 * the running parent application, kept until told to stop.
 *
 * usage: bench_fixture IDLE_COUNT PARENT_EXECUTABLE [ARG...]
 *
 * Prints "ready IDLE_PGID PARENT_PID" once every idle process has set itself
 * up and the parent's exec has succeeded. Stops on end of standard input,
 * SIGTERM, SIGINT, SIGHUP, the death of the process that started it, or the
 * early end of any of its children: the parent gets SIGTERM (SIGKILL after
 * two seconds), the idle processes, one process group, get SIGKILL, and all
 * are reaped before it exits. Exits 1 if a child ended early or could not be
 * started. Standard input must stay open while the scene is wanted. */
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

enum { kMaxIdle = 1000000 };

static pid_t idle_group = 0;
static pid_t parent = 0;

static void fail(const char *what) {
  fprintf(stderr, "bench_fixture: %s: %s\n", what, strerror(errno));
}

/* An idle child: dies with the fixture, waits for nothing. */
static _Noreturn void idle(pid_t fixture, pid_t group, int dev_null, int ready, const sigset_t *mask) {
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != fixture) _exit(1);
  if (setpgid(0, group) != 0) _exit(1);
  if (sigprocmask(SIG_SETMASK, mask, NULL) != 0) _exit(1);
  if (dup2(dev_null, STDIN_FILENO) < 0 || dup2(dev_null, STDOUT_FILENO) < 0) _exit(1);
  /* Closing the barrier's write end tells the fixture this child is set up;
   * close-on-exec does not apply, as an idle child never execs. */
  close(dev_null);
  close(ready);
  for (;;) pause();
}

static _Noreturn void start_parent(pid_t fixture, int dev_null, const sigset_t *mask, char **argv) {
  if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != fixture) _exit(126);
  /* Its own group, so that a terminal's Ctrl-C reaches the fixture, which
   * then stops everything in order. */
  if (setpgid(0, 0) != 0) _exit(126);
  if (sigprocmask(SIG_SETMASK, mask, NULL) != 0) _exit(126);
  if (dup2(dev_null, STDIN_FILENO) < 0 || dup2(dev_null, STDOUT_FILENO) < 0) _exit(126);
  execv(argv[0], argv);
  fprintf(stderr, "bench_fixture: %s: %s\n", argv[0], strerror(errno));
  _exit(127);
}

static void sleep_ms(long ms) {
  struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

/* Stops the parent politely, the idle processes at once, and reaps all. */
static void tear_down(void) {
  if (parent > 0) {
    if (kill(parent, SIGTERM) != 0 && errno != ESRCH) fail("kill parent");
    int waited = 0;
    pid_t reaped;
    while ((reaped = waitpid(parent, NULL, WNOHANG)) == 0 && waited < 2000) {
      sleep_ms(10);
      waited += 10;
    }
    if (reaped == 0) {
      fputs("bench_fixture: the parent ignored SIGTERM for 2 s; killing it\n", stderr);
      if (kill(parent, SIGKILL) != 0 && errno != ESRCH) fail("kill parent");
    }
    parent = 0;
  }
  if (idle_group > 0 && kill(-idle_group, SIGKILL) != 0 && errno != ESRCH) fail("kill idle group");
  while (waitpid(-1, NULL, 0) > 0 || errno == EINTR) {
  }
  if (errno != ECHILD) fail("waitpid");
}

int main(int argc, char **argv) {
  if (argc < 3 || argv[2][0] != '/') {
    fputs("usage: bench_fixture IDLE_COUNT /abs/parent-executable [ARG...]\n", stderr);
    return 2;
  }
  char *end = NULL;
  errno = 0;
  const long count = strtol(argv[1], &end, 10);
  if (errno != 0 || end == argv[1] || *end != '\0' || count < 0 || count > kMaxIdle) {
    fputs("bench_fixture: IDLE_COUNT must be a number from 0 to 1000000\n", stderr);
    return 2;
  }

  const pid_t self = getpid();
  const pid_t starter = getppid();
  if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0) {
    fail("prctl");
    return 1;
  }
  if (getppid() != starter) return 1;

  /* Blocked before the first fork so that no child's end goes unnoticed;
   * read through a signalfd below, restored in the children. */
  sigset_t stop, previous;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGHUP);
  sigaddset(&stop, SIGCHLD);
  if (sigprocmask(SIG_BLOCK, &stop, &previous) != 0) {
    fail("sigprocmask");
    return 1;
  }
  const int dev_null = open("/dev/null", O_RDWR | O_CLOEXEC);
  int ready[2];
  if (dev_null < 0 || pipe2(ready, O_CLOEXEC) != 0) {
    fail(dev_null < 0 ? "/dev/null" : "pipe2");
    return 1;
  }

  int status = 0;
  for (long i = 0; i < count; ++i) {
    const pid_t pid = fork();
    if (pid < 0) {
      fail("fork");
      fprintf(stderr, "bench_fixture: started %ld of %ld idle processes\n", i, count);
      status = 1;
      break;
    }
    if (pid == 0) idle(self, idle_group, dev_null, ready[1], &previous);
    if (idle_group == 0) idle_group = pid;
    /* Also set here, so that the group exists before the next fork; a child
     * that already left it has failed and is noticed below. */
    if (setpgid(pid, idle_group) != 0 && errno != ESRCH && errno != EACCES) {
      fail("setpgid");
      status = 1;
      break;
    }
  }
  if (status == 0) {
    parent = fork();
    if (parent < 0) {
      fail("fork parent");
      parent = 0;
      status = 1;
    } else if (parent == 0) {
      start_parent(self, dev_null, &previous, &argv[2]);
    }
  }

  /* Everyone started has closed the barrier's write end by now or soon. */
  if (close(ready[1]) != 0) fail("close");
  char byte;
  ssize_t got;
  while ((got = read(ready[0], &byte, 1)) < 0 && errno == EINTR) {
  }
  if (got < 0) fail("read barrier");

  const int signals = signalfd(-1, &stop, SFD_CLOEXEC);
  if (signals < 0) {
    fail("signalfd");
    status = 1;
  }
  if (status == 0) {
    printf("ready %d %d\n", (int)idle_group, (int)parent);
    if (fflush(stdout) != 0) status = 1;
  }

  while (status == 0) {
    struct pollfd watch[2] = {{.fd = STDIN_FILENO, .events = POLLIN}, {.fd = signals, .events = POLLIN}};
    if (poll(watch, 2, -1) < 0) {
      if (errno == EINTR) continue;
      fail("poll");
      status = 1;
      break;
    }
    if (watch[0].revents) {
      char discard[256];
      const ssize_t n = read(STDIN_FILENO, discard, sizeof discard);
      if (n <= 0) break;
    }
    if (watch[1].revents) {
      struct signalfd_siginfo info;
      if (read(signals, &info, sizeof info) != (ssize_t)sizeof info) {
        fail("read signalfd");
        status = 1;
        break;
      }
      if (info.ssi_signo != SIGCHLD) break;
      int child_status;
      const pid_t gone = waitpid(-1, &child_status, WNOHANG);
      if (gone > 0) {
        fprintf(stderr, "bench_fixture: %s %d ended early (status 0x%x)\n", gone == parent ? "the parent" : "idle process",
                (int)gone, (unsigned)child_status);
        if (gone == parent) parent = 0;
        status = 1;
      }
    }
  }
  tear_down();
  return status;
}
