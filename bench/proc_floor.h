/* The least any search of the running programs by executable must do: list
 * /proc and read every process's exe link once. */
#ifndef BENCH_PROC_FLOOR_H
#define BENCH_PROC_FLOOR_H

#ifdef __cplusplus
extern "C" {
#endif

/* Calls found(pid, context) for every process whose exe link reads `target`
 * (none when target is NULL). Returns the number of links read, or -1 with
 * errno set when /proc cannot be listed. */
long proc_floor_scan(const char *target, void (*found)(int pid, void *context), void *context);

#ifdef __cplusplus
}
#endif

#endif
