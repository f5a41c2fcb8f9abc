#include "quorvel/core/parallel_tasks.h"

#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace quorvel {

void run_on_threads(std::size_t threads, const std::function<void()>& work) {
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
  {
    std::vector<std::jthread> helpers;
    if (threads > 1) helpers.reserve(threads - 1);
    for (std::size_t helper = 1; helper < threads; ++helper) {
      try {
        helpers.emplace_back(guarded);
      } catch (const std::system_error&) {
        break;  // the threads started so far and this one share the work
      }
    }
    guarded();
  }  // joins the helpers
  if (failure) std::rethrow_exception(failure);
}

}  // namespace quorvel
