/*
 * Meters the bytes that image decodes reserve from one shared budget. A decode waits in line until
 * its bytes fit and gets a ticket for them; once decoded, the ticket shrinks to the picture and
 * joins the calling thread's innermost HeldDecodes, or is given back when there is none. A thread
 * that already holds pictures skips the line, since it could otherwise wait for bytes that only it
 * can release.
 */
#include "quorvel/core/image/decode_budget.h"

#include <algorithm>
#include <cassert>
#include <utility>

#include "quorvel/lifetime/per_process.h"
#include "quorvel/types/stop_scope.h"

namespace quorvel::image {
namespace {

// The innermost HeldDecodes of the calling thread.
thread_local HeldDecodes* innermost_held = nullptr;

}  // namespace

// Leaves `other` with 0 bytes, so that its destructor gives nothing back and the reservation is
// counted once.
DecodeBudget::Ticket::Ticket(Ticket&& other) noexcept
    : budget_(other.budget_), bytes_(std::exchange(other.bytes_, 0)), owner_(other.owner_) {}

DecodeBudget::Ticket& DecodeBudget::Ticket::operator=(Ticket&& other) noexcept {
  if (this != &other) {
    shrink_to(0);
    budget_ = other.budget_;
    bytes_ = std::exchange(other.bytes_, 0);
    owner_ = other.owner_;
  }
  return *this;
}

DecodeBudget::Ticket::~Ticket() { shrink_to(0); }

// Only ever lowers the count: an equal or larger `bytes` changes nothing, so a second shrink_to(0)
// is harmless.
void DecodeBudget::Ticket::shrink_to(std::uint64_t bytes) {
  if (bytes >= bytes_) return;
  const std::uint64_t given_back = bytes_ - bytes;
  bytes_ = bytes;
  // In a forked child the budget is the parent's, whose lock a thread the
  // child lacks may hold; the child's decodes use a budget of their own.
  if (owner_.is_current()) budget_->give_back(given_back);
}

void DecodeBudget::Ticket::absorb(Ticket other) {
  assert(other.budget_ == budget_ && "a ticket absorbs only one of its own budget");
  bytes_ += std::exchange(other.bytes_, 0);
}

DecodeBudget& DecodeBudget::shared() {
  static PerProcess<DecodeBudget> budgets;
  return budgets.get([] { return DecodeBudget(kDecodeBudgetBytes); });
}

bool DecodeBudget::admits(const Waiter& waiter) const {
  if (first_waiter_ != &waiter) return false;
  // With nothing reserved the first in line is let in whatever its size, or a decode larger than
  // the budget would wait forever. admit_now can push `reserved_` past the budget, and the min
  // keeps the unsigned subtraction from wrapping: budget 100 with 120 reserved leaves 0.
  return reserved_ == 0 || waiter.bytes <= budget_ - std::min(budget_, reserved_);
}

// Call with the lock held and `waiter` in the line: the walk stops only when it finds it.
void DecodeBudget::leave_line(Waiter& waiter) {
  Waiter** link = &first_waiter_;
  while (*link != &waiter) link = &(*link)->next;
  *link = waiter.next;
  --waiting_;
}

Result<DecodeBudget::Ticket> DecodeBudget::admit(std::uint64_t bytes) {
  if (stop_requested()) return stopped_error();
  Waiter waiter{bytes};
  std::unique_lock lock(mutex_);
  // Joins at the tail: a large decode at the head is not overtaken by smaller ones that come after
  // it.
  Waiter** last = &first_waiter_;
  while (*last != nullptr) last = &(*last)->next;
  *last = &waiter;
  ++waiting_;
  // The wait is timed so that the stop scope is asked even when no bytes are given back.
  while (!changed_.wait_for(lock, kStopCheckInterval, [&] { return admits(waiter); })) {
    // The stop check may run the program's signal handlers: never under the lock.
    lock.unlock();
    const bool stop = stop_requested();
    lock.lock();
    if (stop) {
      leave_line(waiter);
      lock.unlock();
      changed_.notify_all();  // the next in line may fit now
      return stopped_error();
    }
  }
  leave_line(waiter);
  reserved_ += bytes;
  lock.unlock();
  changed_.notify_all();  // the next in line may fit beside this one
  return Ticket(this, bytes);
}

// Reserves without a look at the budget or the line, so the total may exceed the budget.
DecodeBudget::Ticket DecodeBudget::admit_now(std::uint64_t bytes) {
  const std::lock_guard lock(mutex_);
  reserved_ += bytes;
  return Ticket(this, bytes);
}

void DecodeBudget::give_back(std::uint64_t bytes) {
  {
    const std::lock_guard lock(mutex_);
    reserved_ -= bytes;
  }
  // Wakes all: only the first in line can go on, and notify_one might pick another.
  changed_.notify_all();
}

std::uint64_t DecodeBudget::reserved() const {
  const std::lock_guard lock(mutex_);
  return reserved_;
}

std::size_t DecodeBudget::waiting() const {
  const std::lock_guard lock(mutex_);
  return waiting_;
}

HeldDecodes::HeldDecodes() : outer_(innermost_held) { innermost_held = this; }

HeldDecodes::~HeldDecodes() { innermost_held = outer_; }

Result<DecodeBudget::Ticket> admit_decode(std::uint64_t bytes) {
  DecodeBudget& budget = DecodeBudget::shared();
  for (const HeldDecodes* scope = innermost_held; scope != nullptr; scope = scope->outer_) {
    // Outer scopes count too; a ticket shrunk to 0 bytes holds nothing, so it does not.
    if (scope->held_ && scope->held_->bytes() > 0) return budget.admit_now(bytes);
  }
  return budget.admit(bytes);
}

void hold_picture(DecodeBudget::Ticket ticket, std::uint64_t picture_bytes) {
  ticket.shrink_to(picture_bytes);
  HeldDecodes* scope = innermost_held;
  if (scope == nullptr) return;
  if (scope->held_) {
    scope->held_->absorb(std::move(ticket));
  } else {
    scope->held_.emplace(std::move(ticket));
  }
}

}  // namespace quorvel::image
