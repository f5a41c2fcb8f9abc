/*
 * Lets the worker, the waiters and the deadline watcher of one warm-up attempt act on the shared
 * slot. A worker arms the deadline, commits or fails, and then retires, which also finishes the
 * attempt. Each method takes the slot's lock itself, and changes to the slot's state apply only
 * while the attempt is current, so an old ticket leaves a newer attempt alone.
 */
#include "quorvel/gpu/trt/warmup/warm_slot.h"

#include <algorithm>

#include "quorvel/types/logging.h"

namespace quorvel::trt {
namespace {

constexpr std::string_view kLogTarget = "quorvel_engine::trt::warm";
constexpr std::string_view kWatcherPanicked = "TensorRT deadline watcher panicked";

}  // namespace

bool WarmTicket::arm() const {
  const WarmSlot::Lock lock(*slot_);
  WarmSlot::State& state = slot_->state_;
  // A second call finds the deadline set and returns false, so the time allowed cannot be
  // extended.
  if (!slot_->is_current(*attempt_) || state.state != TrtState::TrtWarming || state.deadline || attempt_->finished) {
    return false;
  }
  state.deadline = slot_->seams_.now() + slot_->seams_.deadline;
  return true;
}

bool WarmTicket::commit_with(const std::function<void()>& swap) const {
  const WarmSlot::Lock lock(*slot_);
  // A build that ends too late becomes a timeout here, before swap can run.
  slot_->expire_if_due_locked(*attempt_);
  const WarmSlot::State& state = slot_->state_;
  if (!slot_->is_current(*attempt_) || state.state != TrtState::TrtWarming || !state.deadline || attempt_->finished) {
    return false;
  }
  // Runs under the slot's lock, so it must not use this slot itself. Ready is published only after
  // it returns. If it throws, nothing is published and the slot is marked poisoned.
  swap();
  slot_->publish_locked(*attempt_, {TrtState::TrtReady, std::nullopt});
  return true;
}

void WarmTicket::fail(std::string text) const {
  const WarmSlot::Lock lock(*slot_);
  slot_->fail_locked(*attempt_, std::move(text));
}

void WarmTicket::cancel_queued() const {
  const WarmSlot::Lock lock(*slot_);
  // No deadline means that the attempt was never armed. An armed build is left to run.
  if (!slot_->state_.deadline) slot_->fail_locked(*attempt_, "TensorRT warm-up cancelled during engine shutdown");
}

void WarmTicket::finish_worker() const {
  const WarmSlot::Lock lock(*slot_);
  // Changes nothing if a result is already there, so it can run after success as well.
  slot_->fail_locked(*attempt_, "TensorRT warm-up worker exited without a result");
  attempt_->finished = true;
  slot_->wake_all();
}

void WarmTicket::retire() const {
  // Called before the lock is taken here, because it takes the same lock itself.
  finish_worker();
  const WarmSlot::Lock lock(*slot_);
  if (slot_->is_current(*attempt_)) {
    // From here on begin_or_join may replace a failed attempt with a new one.
    slot_->state_.worker_retired = true;
    slot_->wake_all();
  }
}

TrtStateView WarmTicket::wait() const {
  WarmSlot::Lock lock(*slot_);
  // A timeout publishes a result while the worker is still running, so a result alone does not end
  // the wait.
  while (!attempt_->finished || !attempt_->result) {
    lock.wait("TensorRT attempt lock poisoned while waiting for completion");
  }
  return *attempt_->result;
}

void WarmTicket::wait_retired() const {
  WarmSlot::Lock lock(*slot_);
  // A new attempt clears the flag but can start only after this one has retired, so no longer
  // being current counts as retired too.
  while (slot_->is_current(*attempt_) && !slot_->state_.worker_retired) {
    lock.wait("TensorRT attempt lock poisoned while waiting for completion");
  }
}

std::optional<TrtStateView> WarmTicket::published() const {
  const WarmSlot::Lock lock(*slot_);
  return attempt_->result;
}

void WarmTicket::guard_deadline_watcher() const {
  WarmSlot::Lock lock(*slot_);
  try {
    const WarmSlot::State& state = slot_->state_;
    // state is a reference, so each round sees what others changed while the wait had released the
    // lock.
    while (state.generation == attempt_->generation) {
      if (state.current != attempt_ || state.stop_watcher || attempt_->result) return;
      slot_->expire_if_due_locked(*attempt_);
      if (attempt_->result) return;
      // The watcher has to be started after arm; otherwise it fails the attempt at once.
      if (!state.deadline) {
        slot_->fail_locked(*attempt_, "TensorRT deadline watcher started before arming");
        return;
      }
      // Held at zero when the deadline passes between the check and this line; the next round then
      // expires the attempt.
      const WarmClock::duration left = std::max(*state.deadline - slot_->seams_.now(), WarmClock::duration::zero());
      lock.wait("TensorRT attempt lock poisoned in deadline watcher", left);
    }
  } catch (...) {
    log_event(LogLevel::Error, kLogTarget, std::string(kWatcherPanicked));
    // The lock is still held here. The exception ends in this block, so it does not mark the slot
    // as poisoned.
    slot_->fail_locked(*attempt_, std::string(kWatcherPanicked));
  }
}

void WarmTicket::stop_watcher() const {
  const WarmSlot::Lock lock(*slot_);
  // Keeps an old ticket from stopping the watcher of a newer attempt.
  if (slot_->is_current(*attempt_)) {
    slot_->state_.stop_watcher = true;
    slot_->wake_all();
  }
}

}  // namespace quorvel::trt
