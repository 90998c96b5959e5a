/* A stand-in for the parent application: it runs until it is stopped, and
 * exits 0 on SIGTERM or SIGINT. */
#include <signal.h>
#include <stddef.h>

int main(void) {
  sigset_t stop;
  int signal_number = 0;
  if (sigemptyset(&stop) != 0 || sigaddset(&stop, SIGTERM) != 0 || sigaddset(&stop, SIGINT) != 0) return 1;
  if (sigprocmask(SIG_BLOCK, &stop, NULL) != 0) return 1;
  return sigwait(&stop, &signal_number) == 0 ? 0 : 1;
}
