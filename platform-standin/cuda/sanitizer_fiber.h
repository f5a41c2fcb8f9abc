// ThreadSanitizer's record of the fibers of cooperative blocks, so that it
// follows the stand-in's own stack switches (it would otherwise take a fiber's
// stack for its thread's and its barrier-ordered accesses for races). In
// builds without ThreadSanitizer there is nothing to record and every call
// compiles to nothing.
#pragma once

#include <memory>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace quorvel_standin {

struct SanitizerFiberDeleter {
  void operator()(void* fiber) const {
#if defined(__SANITIZE_THREAD__)
    __tsan_destroy_fiber(fiber);
#else
    static_cast<void>(fiber);
#endif
  }
};

// Destroyed while the thread runs elsewhere (not on the fiber).
using OwnedSanitizerFiber = std::unique_ptr<void, SanitizerFiberDeleter>;

// A new fiber's record (null without ThreadSanitizer).
inline OwnedSanitizerFiber create_sanitizer_fiber() {
#if defined(__SANITIZE_THREAD__)
  return OwnedSanitizerFiber(__tsan_create_fiber(0));
#else
  return nullptr;
#endif
}

// The record of what runs now, the thread itself or a fiber; not owned.
inline void* current_sanitizer_fiber() {
#if defined(__SANITIZE_THREAD__)
  return __tsan_get_current_fiber();
#else
  return nullptr;
#endif
}

// Called right before the stack switch to `fiber`. The switch orders what the
// fiber left behind before what runs next, as the block's barriers do. Not
// instrumented itself: it returns on the other fiber, whose call stack an
// instrumented return would pop.
[[gnu::no_sanitize("thread")]] inline void enter_sanitizer_fiber(void* fiber) {
#if defined(__SANITIZE_THREAD__)
  __tsan_switch_to_fiber(fiber, 0);
#else
  static_cast<void>(fiber);
#endif
}

}  // namespace quorvel_standin
