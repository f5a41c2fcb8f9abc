// A thread that has its thread-local storage before its body runs, or does not
// run at all (see thread_local_blocks.h): the thread claims its blocks as it
// begins and tells its starter whether it could, so that a thread that would
// end the process at its first exception is reported like one the system
// refused.
#pragma once

#include <atomic>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include "quorvel/cores/thread_local_blocks.h"

namespace quorvel::cores {

// Starts `body` on a new thread held in `thread`, which must hold none. Empty
// on success; otherwise why the thread could not be started (the system's
// error, or std::errc::not_enough_memory for its stack, its state or its
// thread-local storage), `thread` holds no thread and `body` does not run.
template <class Body>
[[nodiscard]] std::error_code start_claimed_thread(std::thread& thread, Body&& body) noexcept {
  enum class Claim { kPending, kClaimed, kRefused };
  std::atomic<Claim> claim{Claim::kPending};
  try {
    thread = std::thread([&claim, body = std::forward<Body>(body)]() mutable {
      const bool claimed = claim_thread_local_blocks();
      claim.store(claimed ? Claim::kClaimed : Claim::kRefused, std::memory_order_release);
      claim.notify_one();  // `claim` may be gone once stored: the wake-up only names its address
      if (claimed) body();
    });
  } catch (const std::system_error& refused) {
    return refused.code();
  } catch (const std::bad_alloc&) {
    return std::make_error_code(std::errc::not_enough_memory);
  }
  claim.wait(Claim::kPending, std::memory_order_acquire);
  if (claim.load(std::memory_order_acquire) == Claim::kClaimed) return {};
  thread.join();
  return std::make_error_code(std::errc::not_enough_memory);
}

}  // namespace quorvel::cores
