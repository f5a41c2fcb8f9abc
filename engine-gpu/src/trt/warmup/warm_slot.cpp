/*
 * Holds the state of TensorRT warm-up attempts, one current at a time, under a single mutex.
 * begin_or_join starts an attempt or hands out a ticket for the present one, and publish_locked
 * stores its result and wakes the waiters. Methods ending in _locked expect the caller to hold a
 * Lock. The first result of an attempt stands, and an attempt replaced by a newer one can no
 * longer change the slot's state.
 */
#include "quorvel/gpu/trt/warmup/warm_slot.h"

#include <exception>
#include <limits>

#include "quorvel/types/logging.h"

namespace quorvel::trt {
namespace {

constexpr std::string_view kLogTarget = "quorvel_engine::trt::warm";

}  // namespace

std::string warmup_timeout_detail() {
  return "TensorRT warm-up exceeded " + std::to_string(kWarmupDeadline.count()) + " seconds without completing";
}

// The number of exceptions in flight is noted so that the destructor can tell whether a new one
// began under the lock. A poisoned slot is reported but stays usable.
WarmSlot::Lock::Lock(const WarmSlot& slot)
    : slot_(slot), lock_(slot.mutex_), exceptions_at_lock_(std::uncaught_exceptions()) {
  if (slot_.poisoned_.load()) {
    log_event(LogLevel::Error, kLogTarget, "TensorRT attempt lock poisoned; retaining published results");
  }
}

// The mutex is still held here, since lock_ is destroyed after this body. A higher count means
// that the guarded section was left by a throw.
WarmSlot::Lock::~Lock() {
  if (std::uncaught_exceptions() > exceptions_at_lock_) slot_.poisoned_.store(true);
}

// Can return on a timeout or a spurious wake-up, so callers test their condition again in a loop.
void WarmSlot::Lock::wait(std::string_view poison_text, std::optional<WarmClock::duration> timeout) {
  const bool poisoned_before = slot_.poisoned_.load();
  if (timeout) {
    slot_.changed_.wait_for(lock_, *timeout);
  } else {
    slot_.changed_.wait(lock_);
  }
  if (!poisoned_before && slot_.poisoned_.load()) log_event(LogLevel::Error, kLogTarget, std::string(poison_text));
}

// A slot has to be owned by a shared_ptr, because begin_or_join hands shared_from_this to its
// tickets.
std::shared_ptr<WarmSlot> WarmSlot::create(WarmSeams seams) {
  return std::make_shared<WarmSlot>(Key{}, std::move(seams));
}

WarmSlot::WarmSlot(Key, WarmSeams seams) : seams_(std::move(seams)) { state_.generation = seams_.first_generation; }

bool WarmSlot::is_current(const Attempt& attempt) const {
  return state_.generation == attempt.generation && state_.current.get() == &attempt;
}

void WarmSlot::publish_locked(Attempt& attempt, TrtStateView view) {
  if (!is_current(attempt)) return;
  // The first result wins: a failure that arrives after a timeout does not replace the timeout.
  if (!attempt.result) attempt.result = std::move(view);
  state_.state = attempt.result->state;
  wake_all();
}

// The deadline takes effect only when somebody calls this. Reaching it exactly already counts as
// expired.
void WarmSlot::expire_if_due_locked(Attempt& attempt) {
  if (is_current(attempt) && state_.state == TrtState::TrtWarming && state_.deadline &&
      seams_.now() >= *state_.deadline) {
    publish_locked(attempt, {TrtState::TrtError, warmup_timeout_detail()});
  }
}

// Expiry goes first, so that a failure reported after the deadline shows as the timeout.
void WarmSlot::fail_locked(Attempt& attempt, std::string text) {
  expire_if_due_locked(attempt);
  if (is_current(attempt) && state_.state == TrtState::TrtWarming) {
    publish_locked(attempt, {TrtState::TrtError, std::move(text)});
  }
}

Result<BeginWarm> WarmSlot::begin_or_join() {
  const Lock lock(*this);
  if (state_.state == TrtState::TrtReady) return BeginWarm{BeginWarm::Kind::AlreadyReady, std::nullopt};
  if (const std::shared_ptr<Attempt> current = state_.current) {
    // This call can change the state, which is why the state is tested again below.
    if (state_.state == TrtState::TrtWarming) expire_if_due_locked(*current);
    if (state_.state == TrtState::TrtWarming) {
      return BeginWarm{BeginWarm::Kind::Joined, WarmTicket(shared_from_this(), current)};
    }
    // A failed attempt blocks a new one until its worker has retired, which keeps two workers from
    // overlapping.
    if (!state_.worker_retired) return BeginWarm{BeginWarm::Kind::Ended, WarmTicket(shared_from_this(), current)};
  }
  if (state_.generation == std::numeric_limits<std::uint64_t>::max()) {
    return QuorvelEngineError::ort("TensorRT warm-up generation exhausted");
  }
  auto attempt = std::make_shared<Attempt>(state_.generation + 1);
  state_.generation = attempt->generation;
  state_.current = attempt;
  state_.state = TrtState::TrtWarming;
  // The deadline is set later by arm, so time spent waiting in a queue does not count.
  state_.deadline.reset();
  state_.worker_retired = false;
  state_.stop_watcher = false;
  return BeginWarm{BeginWarm::Kind::Started, WarmTicket(shared_from_this(), std::move(attempt))};
}

// Only reads: an overdue attempt still shows as warming until another call expires it.
TrtStateView WarmSlot::view() const {
  const Lock lock(*this);
  if (state_.current && state_.current->result) return *state_.current->result;
  return TrtStateView{state_.state, std::nullopt};
}

void WarmSlot::invalidate(std::string text) {
  const Lock lock(*this);
  if (const std::shared_ptr<Attempt> current = state_.current) fail_locked(*current, std::move(text));
}

}  // namespace quorvel::trt
