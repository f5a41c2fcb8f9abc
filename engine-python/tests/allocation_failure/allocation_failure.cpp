// Allocation failure injection for tests of the engine's host memory roads,
// preloaded into a test process (LD_PRELOAD): once the test calls
// quorvel_test_fail_allocations_from(bytes), every malloc of at least that
// many bytes fails as it does when memory runs out (null, errno ENOMEM), so
// that operator new throws std::bad_alloc; 0 turns the failures off. Smaller
// allocations, and all of them before the first call, go to glibc unchanged.
#include <atomic>
#include <cerrno>
#include <cstddef>

extern "C" void* __libc_malloc(std::size_t size);

namespace {

// Off while 0. Read on every allocation, from any thread.
std::atomic<std::size_t> failing_from{0};

}  // namespace

extern "C" __attribute__((visibility("default"))) void quorvel_test_fail_allocations_from(std::size_t bytes) {
  failing_from.store(bytes, std::memory_order_relaxed);
}

extern "C" __attribute__((visibility("default"))) void* malloc(std::size_t size) {
  const std::size_t threshold = failing_from.load(std::memory_order_relaxed);
  if (threshold != 0 && size >= threshold) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_malloc(size);
}
