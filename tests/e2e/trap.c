/* A program the helper must never start. It leaves a mark in the folder
 * $E2E_TRAP_MARKS names, then waits to be killed, so that a test sees it run
 * whether it looks for marks or for processes. */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char** argv) {
  const char* folder = getenv("E2E_TRAP_MARKS");
  (void)argc;
  if (folder != NULL) {
    char path[4096];
    const int length = snprintf(path, sizeof path, "%s/%ld", folder, (long)getpid());
    if (length > 0 && (size_t)length < sizeof path) {
      const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      if (fd >= 0) {
        const char* name = argv[0] != NULL ? argv[0] : "?";
        if (write(fd, name, strlen(name)) < 0) return 1;
        if (close(fd) != 0) return 1;
      }
    }
  }
  for (;;) pause();
}
