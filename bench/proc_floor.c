/*
 * Walks /proc once, reading each numbered entry's exe link relative to the directory's descriptor,
 * counting every link read and calling found for each link whose text equals target exactly.
 */
#include "proc_floor.h"

#include <dirent.h>
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

long proc_floor_scan(const char *target, void (*found)(int pid, void *context), void *context) {
  DIR *proc = opendir("/proc");
  if (!proc) return -1;
  const int proc_fd = dirfd(proc);
  const size_t target_length = target ? strlen(target) : 0;
  char link[PATH_MAX];
  char name[32];
  long links = 0;

  for (;;) {
    /* Cleared before each readdir, so a NULL return with errno still zero means the end of the
       listing, not an error. */
    errno = 0;
    const struct dirent *entry = readdir(proc);
    if (!entry) break;
    if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
    const size_t length = strlen(entry->d_name);
    /* Leaves room for "/exe" and its NUL in name's 32 bytes. */
    if (length > sizeof name - sizeof "/exe") continue;
    memcpy(name, entry->d_name, length);
    memcpy(name + length, "/exe", sizeof "/exe");
    /* A process that exits meanwhile, or one we may not inspect, simply has
     * no link to read. */
    const ssize_t size = readlinkat(proc_fd, name, link, sizeof link);
    if (size < 0) continue;
    ++links;
    /* readlinkat adds no NUL, so the match compares lengths, then bytes. */
    if (target && (size_t)size == target_length && memcmp(link, target, target_length) == 0)
      found(atoi(entry->d_name), context);
  }
  const int error = errno;
  closedir(proc);
  if (error != 0) {
    errno = error;
    return -1;
  }
  return links;
}
