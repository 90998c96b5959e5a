/* The floor: lists /proc, reads every exe link once and prints the processes
 * whose executable is the given path. Exits 0 when one was found, 1 when none
 * was, 2 on error, like pgrep. */
#include <stdio.h>
#include <string.h>

#include "proc_floor.h"

static void print_pid(int pid, void *count) {
  ++*(int *)count;
  printf("%d\n", pid);
}

int main(int argc, char **argv) {
  if (argc > 2 || (argc == 2 && argv[1][0] != '/')) {
    fputs("usage: bench_floor [ABSOLUTE-EXECUTABLE-PATH]\n", stderr);
    return 2;
  }
  int count = 0;
  if (proc_floor_scan(argc == 2 ? argv[1] : NULL, print_pid, &count) < 0) {
    perror("bench_floor: /proc");
    return 2;
  }
  if (fflush(stdout) != 0) return 2;
  return argc == 1 || count > 0 ? 0 : 1;
}
