// A program for the scan tests to run from a bundle, in one of the shapes
// that hide its executable from /proc/<pid>/exe. On SIGUSR1 (the tests send
// it once /proc shows the handler set) it takes the shape named by
// $SCAN_SUBJECT_SHAPE, then creates the file named by $SCAN_SUBJECT_READY:
//   undumpable  made non-dumpable, so that its own user may not read the link
//   leaderless  its main thread exits while a second thread runs on
// With $SCAN_SUBJECT_ARGV0 set, it first runs itself again with that as its
// first argument.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <unistd.h>

static void Ready(void) {
  const char* path = getenv("SCAN_SUBJECT_READY");
  if (path != NULL) close(open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
}

static void* RunOn(void* unused) {
  (void)unused;
  Ready();
  for (;;) pause();
  return NULL;
}

static volatile sig_atomic_t go = 0;
static void Go(int unused) {
  (void)unused;
  go = 1;
}

int main(int argc, char** argv) {
  const char* argv0 = getenv("SCAN_SUBJECT_ARGV0");
  if (argv0 != NULL && (argc < 1 || strcmp(argv[0], argv0) != 0)) {
    char* arguments[] = {(char*)argv0, NULL};
    execv("/proc/self/exe", arguments);
    return 1;
  }
  sigset_t usr1, others;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  sigprocmask(SIG_BLOCK, &usr1, &others);
  sigdelset(&others, SIGUSR1);
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = Go;
  sigaction(SIGUSR1, &action, NULL);  // the tests wait for this
  while (!go) sigsuspend(&others);

  const char* shape = getenv("SCAN_SUBJECT_SHAPE");
  if (shape != NULL && strcmp(shape, "undumpable") == 0) {
    if (prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) return 1;
  } else if (shape != NULL && strcmp(shape, "leaderless") == 0) {
    pthread_t thread;
    if (pthread_create(&thread, NULL, RunOn, NULL) != 0) return 1;
    pthread_exit(NULL);
  }
  Ready();
  for (;;) pause();
}
