// The batch road of the image and audio requests: the inputs go through in
// order, and while the calling thread runs the second stage of input i,
// helper threads run the first stage (read, decode and, for runners that can,
// the model input) of the inputs after it. What the caller sees is the
// sequential road's: the same outcomes, reported in input order, and the same
// log events in the same order, those of a first stage included.
#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <stop_token>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "quorvel/gpu/requests/ahead_limits.h"
#include "quorvel/types/logging.h"
#include "quorvel/types/result.h"

namespace quorvel::requests {

// What `first_stage(index, helper)` gives back on success.
template <class FirstStage>
using DecodedOf =
    std::remove_cvref_t<decltype(*std::declval<std::invoke_result_t<const FirstStage&, std::size_t, AheadHelper>>())>;

// How many inputs may be ahead of the calling thread (started and not yet
// taken), from the mean wall time of a first stage and of the calling
// thread's work on one input, as measured so far in the batch. A first stage
// of F seconds needs F / S of them at work to keep a calling thread that
// spends S on each input busy, and one more, done and waiting, absorbs the
// jitter. At least two (small photos gain nothing past that), at most one
// more than the helpers, so that no helper waits while a finished input does;
// the limits' first window until both are measured.
inline std::size_t ahead_window(std::optional<double> first_stage_s, std::optional<double> calling_thread_s,
                                const AheadLimits& limits) {
  constexpr std::size_t kFewest = 2;
  const std::size_t most = std::max(kFewest, limits.helpers + 1);
  if (!first_stage_s || !calling_thread_s) return std::clamp(limits.first_window, std::size_t{1}, most);
  if (*calling_thread_s <= 0) return most;
  const double wanted = std::ceil(*first_stage_s / *calling_thread_s) + 1;
  if (wanted >= static_cast<double>(most)) return most;
  return std::max(kFewest, static_cast<std::size_t>(wanted));
}

namespace detail {

using Clock = std::chrono::steady_clock;

// One input's first stage as the helper left it, with the events it logged.
template <class Decoded>
struct AheadInput {
  std::optional<Result<Decoded>> outcome;  // empty when the stage threw
  std::exception_ptr exception;
  std::vector<LogEvent> events;
  Clock::duration work{};      // the stage's wall time
  std::size_t peak_bytes = 0;  // what a decoded input held; 0 for a failure
};

// Runs one first stage on a helper, holding its log events for the calling thread.
template <class FirstStage>
AheadInput<DecodedOf<FirstStage>> run_ahead(const FirstStage& first_stage, std::size_t index, std::size_t helper) {
  AheadInput<DecodedOf<FirstStage>> ahead;
  const Clock::time_point start = Clock::now();
  ScopedLogDeferral deferral;
  try {
    ahead.outcome.emplace(first_stage(index, helper));
    if (*ahead.outcome) ahead.peak_bytes = (*ahead.outcome)->peak_bytes();
  } catch (...) {
    ahead.exception = std::current_exception();
  }
  ahead.events = deferral.take();
  ahead.work = Clock::now() - start;
  return ahead;
}

// A running mean that follows the latest samples (each weighs a quarter).
class RecentMean {
 public:
  void add(Clock::duration sample) {
    const double value = std::chrono::duration<double>(sample).count();
    mean_ = mean_ ? *mean_ + (value - *mean_) / 4 : value;
  }
  std::optional<double> seconds() const { return mean_; }

 private:
  std::optional<double> mean_;
};

// The inputs between their first stage and the calling thread: which index a
// helper starts next, the inputs started and not yet taken ("ahead"), and how
// many may be ahead: at most ahead_window of them, and within the byte
// budget, counting for each running stage the most any input has held so far.
template <class Decoded>
class AheadQueue {
 public:
  AheadQueue(std::size_t count, const AheadLimits& limits)
      : count_(count), limits_(limits), window_(ahead_window(std::nullopt, std::nullopt, limits)) {}

  // A helper's next index once it may start it; none when every index has
  // been started or the batch is stopped.
  std::optional<std::size_t> claim(const std::stop_token& stop) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, stop, [&] { return next_start_ == count_ || may_start(); });
    if (stop.stop_requested() || next_start_ == count_) return std::nullopt;
    ahead_.emplace_back();
    ++running_;
    return next_start_++;
  }

  void fill(std::size_t index, AheadInput<Decoded> input) {
    {
      const std::lock_guard lock(mutex_);
      first_stage_.add(input.work);
      largest_ = std::max(largest_, input.peak_bytes);
      held_bytes_ += input.peak_bytes;
      --running_;
      ahead_[index - next_take_].emplace(std::move(input));
    }
    changed_.notify_all();
  }

  // The calling thread's wait for input `index`, the next in order.
  AheadInput<Decoded> take(std::size_t index) {
    std::optional<AheadInput<Decoded>> taken;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return !ahead_.empty() && ahead_.front().has_value(); });
      taken.swap(ahead_.front());
      ahead_.pop_front();
      next_take_ = index + 1;
      held_bytes_ -= taken->peak_bytes;
    }
    changed_.notify_all();
    return std::move(*taken);
  }

  // The calling thread's own time on the input it took last; gives the window it leads to.
  std::size_t pace(Clock::duration caller_work) {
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
  // Requires mutex_; next_start_ < count_.
  bool may_start() const {
    if (ahead_.empty()) return true;
    return ahead_.size() < window_ && held_bytes_ + (running_ + 1) * largest_ <= limits_.byte_budget;
  }

  const std::size_t count_;
  const AheadLimits limits_;
  mutable std::mutex mutex_;
  std::condition_variable_any changed_;
  // Guarded by mutex_:
  std::size_t next_start_ = 0;
  std::size_t next_take_ = 0;
  // Inputs next_take_, next_take_ + 1, ...: set when their first stage ended.
  std::deque<std::optional<AheadInput<Decoded>>> ahead_;
  std::size_t running_ = 0;     // first stages started and not ended
  std::size_t held_bytes_ = 0;  // peak bytes of the inputs ahead whose stage ended
  std::size_t largest_ = 0;     // the largest peak_bytes seen
  std::size_t window_;
  RecentMean first_stage_;
  RecentMean calling_thread_;
};

}  // namespace detail

// The helper threads a batch of `count` inputs starts: none for one input,
// else up to one per input within the limit.
inline std::size_t ahead_helpers(std::size_t count, const AheadLimits& limits) {
  return count < 2 ? 0 : std::min(count, limits.helpers);
}

// For each index below `count`, in order: `first_stage(index, helper)` gives
// a Result of the decoded input (a type with `std::size_t peak_bytes()`, the
// memory its first stage held at once), `second_stage(decoded)` (on success,
// handed the decoded input to keep or drop) the Result of the input's output, and `report(index, outcome)` receives the
// first stage's error or the second stage's outcome; it returns false to end
// the batch there. With more than one input, helper threads started for the
// call run the first stages, each taking the next index not yet started when
// the window and the byte budget allow (see AheadQueue): as many helpers as
// the window, started as it grows, up to ahead_helpers(count, limits);
// everything else runs on the calling thread.
// The log events of a first stage on a helper are held and sent when the
// calling thread reaches that input, before its second stage; an exception of
// a first stage is rethrown there.
// When `report` ends the batch or anything throws on the calling thread, the
// helpers are stopped and joined before the call returns, and the inputs they
// decoded ahead are dropped with their events. If no helper can be started,
// the whole batch runs on the calling thread.
template <class FirstStage, class SecondStage, class Report>
void run_decode_ahead(std::size_t count, const FirstStage& first_stage, const SecondStage& second_stage,
                      const Report& report, const AheadLimits& limits) {
  using Decoded = DecodedOf<FirstStage>;
  using Outcome = std::invoke_result_t<const SecondStage&, Decoded&&>;
  const auto finish = [&](std::size_t index, Result<Decoded> decoded) {
    return report(index, decoded ? second_stage(std::move(*decoded)) : Outcome(std::move(decoded).error()));
  };
  const auto run_sequentially = [&] {
    for (std::size_t index = 0; index < count; ++index) {
      if (!finish(index, first_stage(index, std::nullopt))) return;
    }
  };
  const std::size_t helper_count = ahead_helpers(count, limits);
  if (helper_count == 0) return run_sequentially();

  detail::AheadQueue<Decoded> queue(count, limits);
  std::vector<std::jthread> helpers;  // stopped and joined before `queue` ends
  helpers.reserve(helper_count);
  // Starts helpers until there are `wanted` (within helper_count); false when there is none.
  const auto start_helpers = [&](std::size_t wanted) {
    try {
      while (helpers.size() < std::min(wanted, helper_count)) {
        helpers.emplace_back([&, helper = helpers.size()](const std::stop_token& stop) {
          while (const std::optional<std::size_t> index = queue.claim(stop)) {
            queue.fill(*index, detail::run_ahead(first_stage, *index, helper));
          }
        });
      }
    } catch (const std::system_error&) {
      // The helpers started serve every index, fewer of them at once.
    }
    return !helpers.empty();
  };
  if (!start_helpers(queue.window())) return run_sequentially();
  for (std::size_t index = 0; index < count; ++index) {
    detail::AheadInput<Decoded> ahead = queue.take(index);
    const detail::Clock::time_point start = detail::Clock::now();
    send_log_events(std::move(ahead.events));
    if (ahead.exception) std::rethrow_exception(ahead.exception);
    const bool go_on = finish(index, std::move(*ahead.outcome));
    const std::size_t window = queue.pace(detail::Clock::now() - start);
    if (!go_on) return;
    start_helpers(window);
  }
}

}  // namespace quorvel::requests
