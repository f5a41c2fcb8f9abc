// The inputs of a batch on the batch road (decode_ahead.h) between their
// first stage on a helper and the calling thread: a helper waits until the
// next input may start (ahead_admission.h), and the calling thread until the
// input it takes next has ended its first stage.
#pragma once

#include <cassert>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>
#include <vector>

#include "quorvel/gpu/requests/ahead_admission.h"
#include "quorvel/gpu/requests/ahead_limits.h"
#include "quorvel/lifetime/process_bound.h"
#include "quorvel/types/logging.h"
#include "quorvel/types/result.h"
#include "quorvel/types/stop_scope.h"

namespace quorvel::requests {

// One input's first stage as the helper left it, with the events it logged.
template <class Decoded>
struct AheadInput {
  std::optional<Result<Decoded>> outcome;  // empty when the stage threw
  std::exception_ptr exception;
  std::vector<LogEvent> events;
  AheadClock::duration work{};  // the stage's wall time
  std::size_t peak_bytes = 0;   // the most the stage held at once; 0 for a failure
  std::size_t held_bytes = 0;   // what the decoded input holds while it waits; 0 for a failure
};

// Inputs start as AheadAdmission admits them. The slots of the inputs ahead
// are made with the queue, so that a helper's claim and fill never allocate.
template <class Decoded>
class AheadQueue {
 public:
  AheadQueue(std::size_t count, const AheadLimits& limits) : admission_(count, limits), slots_(most_ahead(limits)) {}

  // A helper's next index once it may start it; none when every index has
  // been started or `stop` asks to stop.
  std::optional<std::size_t> claim(const std::stop_token& stop) {
    std::unique_lock lock(mutex_);
    changed_->wait(lock, stop, [&] { return admission_.all_started() || admission_.may_start(); });
    if (stop.stop_requested() || admission_.all_started()) return std::nullopt;
    // The window never exceeds the slots, so the slot is free.
    assert(admission_.next_start() - admission_.next_take() < slots_.size() &&
           !slot(admission_.next_start()).has_value());
    return admission_.start();
  }

  // Input `index`, claimed before, has ended its first stage as `input` tells.
  void fill(std::size_t index, AheadInput<Decoded> input) noexcept {
    {
      const std::lock_guard lock(mutex_);
      admission_.end_stage(input.work, input.peak_bytes, input.held_bytes);
      slot(index).emplace(std::move(input));
    }
    changed_->notify_all();
  }

  // The calling thread's wait for input `index`, the next in order; none
  // once the calling thread's stop scope asks to stop meanwhile, asked every
  // kStopCheckInterval of the wait without the queue's mutex.
  std::optional<AheadInput<Decoded>> take(std::size_t index) {
    std::optional<AheadInput<Decoded>> taken;
    {
      std::unique_lock lock(mutex_);
      assert(index == admission_.next_take() && "inputs are taken in order");
      while (!changed_->wait_for(lock, kStopCheckInterval,
                                 [&] { return admission_.next_start() > index && slot(index).has_value(); })) {
        lock.unlock();
        if (stop_requested()) return std::nullopt;
        lock.lock();
      }
      taken.swap(slot(index));
      admission_.take(taken->held_bytes);
    }
    changed_->notify_all();
    return taken;
  }

  // The calling thread's own time on the input it took last; gives the window it leads to.
  std::size_t pace(AheadClock::duration caller_work) {
    std::size_t window = 0;
    {
      const std::lock_guard lock(mutex_);
      window = admission_.pace(caller_work);
    }
    changed_->notify_all();
    return window;
  }

  std::size_t window() const {
    const std::lock_guard lock(mutex_);
    return admission_.window();
  }

 private:
  // Requires mutex_.
  std::optional<AheadInput<Decoded>>& slot(std::size_t index) { return slots_[index % slots_.size()]; }

  mutable std::mutex mutex_;
  // Left alone in a child forked during the batch, where the helpers that
  // wait on it are missing.
  ProcessBound<std::condition_variable_any> changed_;
  // Guarded by mutex_:
  AheadAdmission admission_;
  // Input i's in slot i % size, set when its first stage ended, until taken.
  std::vector<std::optional<AheadInput<Decoded>>> slots_;
};

}  // namespace quorvel::requests
