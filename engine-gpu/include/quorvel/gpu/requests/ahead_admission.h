// When the next input of a batch on the batch road (decode_ahead.h) may
// start its first stage: the counts of the inputs started, running, ahead
// and taken, what they hold, and the window that follows the measured costs
// of both stages. A plain value: the queue (ahead_queue.h) keeps one under
// its mutex and waits on it.
#pragma once

#include <algorithm>
#include <cassert>
#include <chrono>
#include <cstddef>
#include <optional>

#include "quorvel/gpu/requests/ahead_limits.h"

namespace quorvel::requests {

using AheadClock = std::chrono::steady_clock;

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

// At most window() inputs are ahead (started and not yet taken), and a new
// one starts only within the byte budget: what the finished inputs ahead hold
// while they wait, plus, for each first stage running and the new one, the
// most any input has held while its first stage ran. One input may always be
// ahead, whatever it holds.
class AheadAdmission {
 public:
  AheadAdmission(std::size_t count, const AheadLimits& limits)
      : count_(count), limits_(limits), window_(ahead_window(std::nullopt, std::nullopt, limits)) {}

  bool all_started() const { return next_start_ == count_; }

  // Requires !all_started().
  bool may_start() const {
    assert(!all_started() && "every input has been started");
    const std::size_t ahead = next_start_ - next_take_;
    if (ahead == 0) return true;
    return ahead < window_ && held_bytes_ + (running_ + 1) * largest_peak_ <= limits_.byte_budget;
  }

  // Starts the next input and gives its index. Requires may_start().
  std::size_t start() {
    assert(may_start() && "an input starts only when admitted");
    ++running_;
    return next_start_++;
  }

  // A first stage has ended: it took `work`, held `peak_bytes` at most while
  // it ran, and its input holds `held_bytes` while it waits.
  void end_stage(AheadClock::duration work, std::size_t peak_bytes, std::size_t held_bytes) {
    first_stage_.add(work);
    largest_peak_ = std::max(largest_peak_, peak_bytes);
    held_bytes_ += held_bytes;
    --running_;
  }

  // The next input in order was taken; it held `held_bytes` while it waited.
  void take(std::size_t held_bytes) {
    held_bytes_ -= held_bytes;
    ++next_take_;
  }

  // The calling thread's own time on the input it took last; gives the window it leads to.
  std::size_t pace(AheadClock::duration caller_work) {
    calling_thread_.add(caller_work);
    window_ = ahead_window(first_stage_.seconds(), calling_thread_.seconds(), limits_);
    return window_;
  }

  std::size_t window() const { return window_; }
  std::size_t next_start() const { return next_start_; }
  std::size_t next_take() const { return next_take_; }

 private:
  std::size_t count_;
  AheadLimits limits_;
  std::size_t next_start_ = 0;
  std::size_t next_take_ = 0;
  std::size_t window_;
  std::size_t running_ = 0;       // first stages started and not ended
  std::size_t held_bytes_ = 0;    // held by the inputs ahead whose stage ended
  std::size_t largest_peak_ = 0;  // the largest peak_bytes seen
  RecentMean first_stage_;
  RecentMean calling_thread_;
};

}  // namespace quorvel::requests
