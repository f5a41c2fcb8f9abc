/* Sends SIGINT to its own process at the moment a kernel compile is seen: a
 * SIGINT disposition other than the program's in place (NVRTC's), or the
 * engine's compiling thread ("quorvel-nvrtc") running. The watcher is a thread
 * of its own that never takes Python's interpreter lock, so it watches while
 * the program's threads wait for it. */
#define _GNU_SOURCE
#include <dirent.h>
#include <pthread.h>
#include <signal.h>
#include <stdatomic.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

static void (*program_handler)(int);
static atomic_int stop_watching;
static atomic_int compile_seen;

static int compiling_thread_running(void) {
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == NULL) return 0;
  int running = 0;
  for (struct dirent* task = readdir(tasks); task != NULL && !running; task = readdir(tasks)) {
    char path[300];
    char name[32] = "";
    snprintf(path, sizeof path, "/proc/self/task/%s/comm", task->d_name);
    FILE* comm = fopen(path, "re");
    if (comm == NULL) continue; /* not a thread, or one that ended meanwhile */
    running = fgets(name, sizeof name, comm) != NULL && strcmp(name, "quorvel-nvrtc\n") == 0;
    fclose(comm);
  }
  closedir(tasks);
  return running;
}

static int compile_running(void) {
  struct sigaction now;
  if (sigaction(SIGINT, NULL, &now) == 0 && now.sa_handler != program_handler) return 1;
  return compiling_thread_running();
}

static void* watch(void* unused) {
  (void)unused;
  while (!compile_running()) {
    if (atomic_load(&stop_watching)) return NULL;
  }
  atomic_store(&compile_seen, 1);
  kill(getpid(), SIGINT);
  return NULL;
}

/* Starts watching for the next compile; 0 on success. */
int quorvel_interrupt_next_compile(void) {
  struct sigaction now;
  if (sigaction(SIGINT, NULL, &now) != 0) return -1;
  program_handler = now.sa_handler;
  pthread_t watcher;
  if (pthread_create(&watcher, NULL, watch, NULL) != 0) return -1;
  return pthread_detach(watcher);
}

/* Stops watching; 1 when a compile was seen (and SIGINT sent). */
int quorvel_stop_watching(void) {
  atomic_store(&stop_watching, 1);
  return atomic_load(&compile_seen);
}
