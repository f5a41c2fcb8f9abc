#include "quorvel/audio/parallel_for.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace quorvel::audio {
namespace {

// What the threads of one call share: the next index to take and the first
// exception thrown.
class SharedTasks {
 public:
  SharedTasks(std::size_t count, const std::function<void(std::size_t)>& task) : count_(count), task_(task) {}

  // Takes indices until none is left; an exception ends the taking for all.
  void drain() noexcept {
    for (std::size_t index = next_.fetch_add(1); index < count_; index = next_.fetch_add(1)) {
      try {
        task_(index);
      } catch (...) {
        const std::lock_guard lock(mutex_);
        if (!exception_) exception_ = std::current_exception();
        next_.store(count_);
      }
    }
  }

  void rethrow_first() const {
    if (exception_) std::rethrow_exception(exception_);
  }

 private:
  const std::size_t count_;
  const std::function<void(std::size_t)>& task_;
  std::atomic<std::size_t> next_{0};
  std::mutex mutex_;
  std::exception_ptr exception_;
};

}  // namespace

std::size_t parallel_width() { return std::max<std::size_t>(1, std::thread::hardware_concurrency()); }

void parallel_for(std::size_t count, const std::function<void(std::size_t)>& task) {
  SharedTasks shared(count, task);
  {
    std::vector<std::jthread> helpers;  // joined before `shared` ends
    const std::size_t helper_count = std::min(count, parallel_width()) - std::min<std::size_t>(count, 1);
    helpers.reserve(helper_count);
    for (std::size_t helper = 0; helper < helper_count; ++helper) {
      try {
        helpers.emplace_back([&shared] { shared.drain(); });
      } catch (const std::system_error&) {
        break;  // fewer helpers; the calling thread takes what they would have
      }
    }
    shared.drain();
  }
  shared.rethrow_first();
}

}  // namespace quorvel::audio
