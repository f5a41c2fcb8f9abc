/* Preloaded (LD_PRELOAD) into a child that compiles kernels: it sees the
 * signal() and sigaction() calls that change a disposition on the engine's
 * compiling thread ("quorvel-nvrtc"), NVRTC's among them. Armed with
 * quorvel_fault_in_next_compile(), the first such call raises SIGSEGV on that
 * thread, as a crash inside NVRTC would. Otherwise it keeps the old SIGINT
 * handler the first such call for SIGINT got back
 * (quorvel_compile_old_sigint()). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <stdatomic.h>
#include <string.h>

static atomic_int fault_armed;
static atomic_int sigint_seen;
static void* _Atomic old_sigint;

static int on_compiling_thread(void) {
  char name[16] = "";
  return pthread_getname_np(pthread_self(), name, sizeof name) == 0 && strcmp(name, "quorvel-nvrtc") == 0;
}

static void before_change(void) {
  if (atomic_exchange(&fault_armed, 0)) raise(SIGSEGV);
}

static void after_change(int signum, void (*old)(int)) {
  if (signum == SIGINT && !atomic_exchange(&sigint_seen, 1)) atomic_store(&old_sigint, (void*)old);
}

int sigaction(int signum, const struct sigaction* act, struct sigaction* oldact) {
  int (*real)(int, const struct sigaction*, struct sigaction*);
  *(void**)&real = dlsym(RTLD_NEXT, "sigaction");
  const int watched = act != NULL && on_compiling_thread();
  if (watched) before_change();
  const int result = real(signum, act, oldact);
  if (watched && result == 0 && oldact != NULL) after_change(signum, oldact->sa_handler);
  return result;
}

sighandler_t signal(int signum, sighandler_t handler) {
  sighandler_t (*real)(int, sighandler_t);
  *(void**)&real = dlsym(RTLD_NEXT, "signal");
  const int watched = on_compiling_thread();
  if (watched) before_change();
  const sighandler_t old = real(signum, handler);
  if (watched && old != SIG_ERR) after_change(signum, old);
  return old;
}

void quorvel_fault_in_next_compile(void) { atomic_store(&fault_armed, 1); }

/* The old SIGINT handler NVRTC was handed, or NULL when none was seen. */
void* quorvel_compile_old_sigint(void) { return atomic_load(&old_sigint); }
