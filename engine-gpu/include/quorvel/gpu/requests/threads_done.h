// The end of the threads an embedding call starts for its work (the decode
// workers of a chunk, the helper preparing the next one), which the calling
// thread awaits asking its stop scope every kStopCheckInterval: a stop it
// hears reaches the threads through the scope's token, and they stop at
// their next image.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>

#include "quorvel/types/stop_scope.h"

namespace quorvel::embed {

class ThreadsDone {
 public:
  // `threads` must each call finish() once (or the starter for them).
  explicit ThreadsDone(std::size_t threads) : running_(threads) {}

  void finish() {
    {
      const std::lock_guard lock(mutex_);
      --running_;
    }
    finished_changed_.notify_all();
  }

  // Returns once every thread finished or the stop scope asks to stop; the
  // first ask comes before any wait.
  void wait_asking_stop() {
    std::unique_lock lock(mutex_);
    while (running_ > 0) {
      lock.unlock();
      if (stop_requested()) return;
      lock.lock();
      finished_changed_.wait_for(lock, kStopCheckInterval, [&] { return running_ == 0; });
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable finished_changed_;
  std::size_t running_;
};

}  // namespace quorvel::embed
