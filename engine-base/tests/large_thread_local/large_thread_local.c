/* A library whose thread-local block (64 MiB, all zero, so not in the file) is
 * more than a test's memory limit leaves: a thread that must claim it cannot. */
static __thread char block[64 << 20];

/* This thread's block. */
char* quorvel_large_thread_local_block(void) { return block; }
