// A loaded model's TensorRT warm-up state: numbered attempts, at most one
// current, each publishing exactly one terminal result that every waiter
// reads. An attempt's deadline starts when its build really starts (arming),
// and a new attempt may start only after the previous worker was joined.
//
// One mutex and one condition variable per slot; every read and write of the
// state and of an attempt's result happens under that mutex. The slot mutex is
// taken after the models lock and after the warm-up registry lock, and no slot
// operation takes another lock.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "quorvel/types/logging.h"
#include "quorvel/types/result.h"
#include "quorvel/types/trt_state.h"

namespace quorvel::trt {

using WarmClock = std::chrono::steady_clock;

inline constexpr std::chrono::seconds kWarmupDeadline{300};

// Test seams, not settings: the product always uses the defaults.
struct WarmSeams {
  std::function<WarmClock::time_point()> now = [] { return WarmClock::now(); };
  WarmClock::duration deadline = kWarmupDeadline;
  // The generation of a fresh slot; lets a test reach exhaustion.
  std::uint64_t first_generation = 0;
};

// One warm-up attempt. Its result and finished mark are set once, under the
// slot mutex.
struct Attempt {
  explicit Attempt(std::uint64_t generation) : generation(generation) {}

  const std::uint64_t generation;
  std::optional<TrtStateView> result;  // the first published value wins
  bool finished = false;               // the worker has left its work
};

class WarmTicket;
struct BeginWarm;

class WarmSlot : public std::enable_shared_from_this<WarmSlot> {
  struct Key {
    explicit Key() = default;
  };

 public:
  // A fresh slot: cuda_ready, no attempt, worker retired.
  static std::shared_ptr<WarmSlot> create(WarmSeams seams = {});
  WarmSlot(Key, WarmSeams seams);
  WarmSlot(const WarmSlot&) = delete;
  WarmSlot& operator=(const WarmSlot&) = delete;

  // AlreadyReady when trt_ready; Joined while the current attempt is warming
  // (expired first if due); Ended while it has failed and its worker was not
  // joined; otherwise a new attempt, Started. Error ("ONNX Runtime error: {}"):
  // "TensorRT warm-up generation exhausted".
  Result<BeginWarm> begin_or_join();

  // The current attempt's result when published, else the state alone.
  TrtStateView view() const;

  // Ends the current attempt, if still running, with `text` (made by the
  // caller, so that nothing is allocated once the result is published).
  void invalidate(std::string text);

 private:
  friend class WarmTicket;

  struct State {
    std::optional<WarmClock::time_point> deadline;
    std::uint64_t generation = 0;
    std::shared_ptr<Attempt> current;
    bool worker_retired = true;
    bool stop_watcher = false;
    TrtState state = TrtState::CudaReady;
  };

  // The slot mutex held; a lock released while an exception unwinds poisons
  // the slot, which is logged each time the mutex is taken and then ignored:
  // the state holds only published results.
  class Lock {
   public:
    explicit Lock(const WarmSlot& slot);
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    ~Lock();

    // Waits for a wake-up, at most `timeout` when given; logs `poison_text`
    // when the slot was poisoned meanwhile.
    void wait(std::string_view poison_text, std::optional<WarmClock::duration> timeout = std::nullopt);

   private:
    const WarmSlot& slot_;
    LogsHeldUnderLock logs_held_;  // ends after lock_
    std::unique_lock<std::mutex> lock_;
    int exceptions_at_lock_;
  };

  bool is_current(const Attempt& attempt) const;
  void publish_locked(Attempt& attempt, TrtStateView view);
  void expire_if_due_locked(Attempt& attempt);
  void fail_locked(Attempt& attempt, std::string text);
  void wake_all() const { changed_.notify_all(); }

  WarmSeams seams_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  mutable std::atomic<bool> poisoned_{false};
  State state_;
};

// The admitter's, worker's, watcher's and waiters' hold on one attempt of one
// slot. Every operation takes the slot mutex for its duration.
class WarmTicket {
 public:
  WarmTicket(std::shared_ptr<WarmSlot> slot, std::shared_ptr<Attempt> attempt)
      : slot_(std::move(slot)), attempt_(std::move(attempt)) {}

  std::uint64_t generation() const { return attempt_->generation; }
  bool is_same_attempt(const WarmTicket& other) const { return attempt_ == other.attempt_; }

  // Starts the deadline (now plus 300 s) of a current, warming, unarmed and
  // unfinished attempt; false, changing nothing, otherwise.
  bool arm() const;

  // Expires the attempt if due; then, when it is current, warming, armed and
  // unfinished, puts `model` into the registry's `cell` and publishes
  // trt_ready. The previous reference is released after the slot mutex:
  // requests still holding it finish on the old runner. False, leaving the
  // cell alone, otherwise.
  template <class Model>
  bool commit_ready(std::shared_ptr<Model>& cell, std::shared_ptr<Model> model) const {
    std::shared_ptr<Model> previous;
    return commit_with([&] { previous = std::exchange(cell, std::move(model)); });
  }

  // Publishes trt_error with `text` unless a result is already published
  // (a due timeout is published instead).
  void fail(std::string text) const;

  // Shutdown: ends an attempt that was never armed (its worker still waits
  // for the build gate) with "TensorRT warm-up cancelled during engine
  // shutdown"; an armed attempt is left to finish.
  void cancel_queued() const;

  // The worker has left its work: an attempt without a result fails with
  // "TensorRT warm-up worker exited without a result".
  void finish_worker() const;

  // The worker thread was joined: finish_worker, then mark the slot's worker
  // retired so that a new attempt may start.
  void retire() const;

  // Blocks until the worker has left its work and a result is published;
  // a timeout published earlier is returned only then.
  TrtStateView wait() const;

  // Blocks until the worker thread of this attempt was joined (retire), or
  // the attempt was superseded, which needs that join too.
  void wait_retired() const;

  // The published result, if any, without waiting.
  std::optional<TrtStateView> published() const;

  // The deadline watcher's body: publishes the timeout when the armed
  // deadline passes, returning early when the attempt ends, is superseded or
  // the watcher is stopped.
  void guard_deadline_watcher() const;

  // Asks this attempt's watcher to stop, when the attempt is current.
  void stop_watcher() const;

 private:
  bool commit_with(const std::function<void()>& swap) const;

  std::shared_ptr<WarmSlot> slot_;
  std::shared_ptr<Attempt> attempt_;
};

// The outcome of asking a slot for a warm-up.
struct BeginWarm {
  enum class Kind : std::uint8_t { Started, Joined, AlreadyReady, Ended };

  Kind kind;
  std::optional<WarmTicket> ticket;  // absent only for AlreadyReady
};

// "TensorRT warm-up exceeded 300 seconds without completing".
std::string warmup_timeout_detail();

}  // namespace quorvel::trt
