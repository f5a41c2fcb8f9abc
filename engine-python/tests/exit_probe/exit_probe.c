/* A library with a C exit handler, as libraries that flush or close files at
 * exit have: once armed, the exit of any process that has it (the one that
 * armed it, and every child forked after) appends that process's pid to a
 * file, so a test sees which processes ran the C exit handlers. */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static char record_path[4096];

static void record_exit(void) {
  const int file = open(record_path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (file < 0) return;
  char line[32];
  const int length = snprintf(line, sizeof line, "%ld\n", (long)getpid());
  if (length > 0) (void)!write(file, line, (size_t)length);
  close(file);
}

/* Registers the handler; 0 on success. Call once. */
int quorvel_exit_probe_arm(const char* path) {
  if (strlen(path) >= sizeof record_path) return -1;
  strcpy(record_path, path);
  return atexit(record_exit);
}
