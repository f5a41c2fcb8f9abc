/*
 * Shares out a limited number of threads through an atomic count, and each Grant gives back what
 * it still holds when destroyed.
 */
#include "quorvel/core/thread_budget.h"

#include <algorithm>
#include <utility>

#include "quorvel/cores/usable_cores.h"
#include "quorvel/lifetime/per_process.h"

namespace quorvel {

// The source is left with 0, so its destructor returns nothing twice.
ThreadBudget::Grant::Grant(Grant&& other) noexcept : budget_(other.budget_), count_(std::exchange(other.count_, 0)) {}

ThreadBudget::Grant::~Grant() { keep(0); }

void ThreadBudget::Grant::keep(std::size_t used) {
  if (used >= count_) return;
  budget_->free_ += count_ - used;
  count_ = used;
}

ThreadBudget& ThreadBudget::shared() {
  static PerProcess<ThreadBudget> budgets;
  return budgets.get([] { return ThreadBudget(cores::usable_cores()); });
}

ThreadBudget::Grant ThreadBudget::take(std::size_t wanted) {
  std::size_t free = free_.load();
  std::size_t taken = 0;
  // A failed exchange reloads `free`, so the share is worked out again. With nothing free the loop
  // ends at once with an empty grant instead of waiting.
  do {
    taken = std::min(wanted, free);
  } while (taken > 0 && !free_.compare_exchange_weak(free, free - taken));
  return Grant(this, taken);
}

}  // namespace quorvel
