#include "quorvel/core/parallel_tasks.h"

#include <stop_token>
#include <system_error>
#include <thread>
#include <vector>

#include "quorvel/core/stop_scope.h"

namespace quorvel {

void run_on_threads(std::size_t threads, const std::function<void()>& work, ThreadBudget& budget) {
  std::mutex failure_mutex;
  std::exception_ptr failure;
  const auto guarded = [&] {
    try {
      work();
    } catch (...) {
      const std::lock_guard lock(failure_mutex);
      if (!failure) failure = std::current_exception();
    }
  };
  ThreadBudget::Grant grant = budget.take(threads > 1 ? threads - 1 : 0);
  {
    const std::stop_token stop = current_stop_token();
    std::vector<std::jthread> helpers;
    helpers.reserve(grant.count());
    while (helpers.size() < grant.count()) {
      try {
        helpers.emplace_back([&] {
          const ScopedStopToken scope(stop);
          guarded();
        });
      } catch (const std::system_error&) {
        break;  // the threads started so far and this one share the work
      }
    }
    grant.keep(helpers.size());
    guarded();
  }  // joins the helpers, then the grant gives their threads back
  if (failure) std::rethrow_exception(failure);
}

}  // namespace quorvel
