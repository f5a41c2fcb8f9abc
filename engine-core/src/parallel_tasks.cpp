#include "quorvel/core/parallel_tasks.h"

#include <stop_token>
#include <system_error>

#include "quorvel/cores/thread_group.h"
#include "quorvel/types/stop_scope.h"

namespace quorvel {

void FirstFailure::keep_current() noexcept {
  const std::lock_guard lock(mutex_);
  if (!failure_) failure_ = std::current_exception();
}

void FirstFailure::rethrow_if_any() const {
  if (failure_) std::rethrow_exception(failure_);
}

void run_on_threads(std::size_t threads, const std::function<void()>& work, ThreadBudget& budget) {
  FirstFailure failure;
  const auto guarded = [&] {
    try {
      work();
    } catch (...) {
      failure.keep_current();
    }
  };
  ThreadBudget::Grant grant = budget.take(threads > 1 ? threads - 1 : 0);
  {
    const std::stop_token stop = current_stop_token();
    cores::ThreadGroup helpers(grant.count());
    while (helpers.size() < grant.count()) {
      const std::error_code refused = helpers.start([&] {
        const StopScope scope(stop);
        guarded();
      });
      if (refused) break;  // the threads started so far and this one share the work
    }
    grant.keep(helpers.size());
    guarded();
  }  // joins the helpers, then the grant gives their threads back
  failure.rethrow_if_any();
}

}  // namespace quorvel
