/* A library with thread-local data, as programs load and unload them (a ctypes
 * library, an extension module imported for the first time): each thread that
 * calls it gets a block of its own. */
static __thread char counts[4096];

/* Counts a call of this thread; the count modulo 256. */
int quorvel_thread_local_count(void) { return ++counts[0]; }
