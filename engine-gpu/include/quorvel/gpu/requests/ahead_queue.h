// The inputs of a batch on the batch road (decode_ahead.h) between their
// first stage on a helper and the calling thread: which index a helper starts
// next, the inputs started and not yet taken ("ahead"), and how many may be
// ahead at once.
#pragma once

#include <cassert>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>
#include <vector>

#include "quorvel/gpu/requests/ahead_limits.h"
#include "quorvel/types/logging.h"
#include "quorvel/types/result.h"
#include "quorvel/types/stop_scope.h"

namespace quorvel::requests {

using AheadClock = std::chrono::steady_clock;

// Defined by the queue's tests (decode_ahead_test.cpp).
struct AheadQueueTestAccess;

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

// A running mean that follows the latest samples (each weighs a quarter).
class RecentMean {
 public:
  void add(AheadClock::duration sample) {
    const double value = std::chrono::duration<double>(sample).count();
    mean_ = mean_ ? *mean_ + (value - *mean_) / 4 : value;
  }
  std::optional<double> seconds() const { return mean_; }

 private:
  std::optional<double> mean_;
};

// At most ahead_window inputs are ahead, and a new one starts only within the
// byte budget: what the finished inputs ahead hold while they wait, plus, for
// each first stage running and the new one, the most any input has held while
// its first stage ran. The slots of the inputs ahead are made with the queue,
// so that a helper's claim and fill never allocate.
template <class Decoded>
class AheadQueue {
 public:
  AheadQueue(std::size_t count, const AheadLimits& limits)
      : count_(count),
        limits_(limits),
        window_(ahead_window(std::nullopt, std::nullopt, limits)),
        slots_(most_ahead(limits)) {}

  // A helper's next index once it may start it; none when every index has
  // been started or `stop` asks to stop.
  std::optional<std::size_t> claim(const std::stop_token& stop) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, stop, [&] { return next_start_ == count_ || may_start(); });
    if (stop.stop_requested() || next_start_ == count_) return std::nullopt;
    return start_next();
  }

  // Input `index`, claimed before, has ended its first stage as `input` tells.
  void fill(std::size_t index, AheadInput<Decoded> input) noexcept {
    {
      const std::lock_guard lock(mutex_);
      first_stage_.add(input.work);
      largest_peak_ = std::max(largest_peak_, input.peak_bytes);
      held_bytes_ += input.held_bytes;
      --running_;
      slot(index).emplace(std::move(input));
    }
    changed_.notify_all();
  }

  // The calling thread's wait for input `index`, the next in order; none
  // once the calling thread's stop scope asks to stop meanwhile, asked every
  // kStopCheckInterval of the wait without the queue's mutex.
  std::optional<AheadInput<Decoded>> take(std::size_t index) {
    std::optional<AheadInput<Decoded>> taken;
    {
      std::unique_lock lock(mutex_);
      assert(index == next_take_ && "inputs are taken in order");
      while (!changed_.wait_for(lock, kStopCheckInterval,
                                [&] { return next_start_ > index && slot(index).has_value(); })) {
        lock.unlock();
        if (stop_requested()) return std::nullopt;
        lock.lock();
      }
      taken.swap(slot(index));
      next_take_ = index + 1;
      held_bytes_ -= taken->held_bytes;
    }
    changed_.notify_all();
    return taken;
  }

  // The calling thread's own time on the input it took last; gives the window it leads to.
  std::size_t pace(AheadClock::duration caller_work) {
    std::size_t window = 0;
    {
      const std::lock_guard lock(mutex_);
      calling_thread_.add(caller_work);
      window_ = ahead_window(first_stage_.seconds(), calling_thread_.seconds(), limits_);
      window = window_;
    }
    changed_.notify_all();
    return window;
  }

  std::size_t window() const {
    const std::lock_guard lock(mutex_);
    return window_;
  }

 private:
  // The tests' view of when an input may start, without waiting.
  friend struct AheadQueueTestAccess;

  // Requires mutex_ (as do the two below).
  std::optional<AheadInput<Decoded>>& slot(std::size_t index) { return slots_[index % slots_.size()]; }

  // Requires next_start_ < count_.
  bool may_start() const {
    const std::size_t ahead = next_start_ - next_take_;
    if (ahead == 0) return true;
    return ahead < window_ && held_bytes_ + (running_ + 1) * largest_peak_ <= limits_.byte_budget;
  }

  std::size_t start_next() {
    // The window never exceeds the slots, so the slot is free.
    assert(next_start_ - next_take_ < slots_.size() && !slot(next_start_).has_value());
    ++running_;
    return next_start_++;
  }

  const std::size_t count_;
  const AheadLimits limits_;
  mutable std::mutex mutex_;
  std::condition_variable_any changed_;
  // Guarded by mutex_:
  std::size_t next_start_ = 0;
  std::size_t next_take_ = 0;
  std::size_t window_;
  // Input i's in slot i % size, set when its first stage ended, until taken.
  std::vector<std::optional<AheadInput<Decoded>>> slots_;
  std::size_t running_ = 0;       // first stages started and not ended
  std::size_t held_bytes_ = 0;    // held by the inputs ahead whose stage ended
  std::size_t largest_peak_ = 0;  // the largest peak_bytes seen
  RecentMean first_stage_;
  RecentMean calling_thread_;
};

}  // namespace quorvel::requests
