/*
 * Runs one function on the calling thread and on a limited number of pool threads at once; the
 * function itself must divide the work. run publishes the task and its open slots under
 * state_mutex_, and each worker in serve claims one slot before it starts.
 */
#include "worker_pool.h"

#include <algorithm>

namespace quorvel_standin {

WorkerPool::WorkerPool(std::size_t worker_count) {
  workers_.reserve(worker_count);
  for (std::size_t index = 0; index < worker_count; ++index) workers_.emplace_back([this] { serve(); });
}

WorkerPool::~WorkerPool() {
  {
    const std::lock_guard lock(state_mutex_);
    stopping_ = true;
  }
  work_posted_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

WorkerPool& WorkerPool::shared() {
  // One thread fewer than the hardware offers, as the caller works too; an unknown count of 0
  // becomes 1 and gives no workers.
  static WorkerPool pool(std::max(1u, std::thread::hardware_concurrency()) - 1);
  return pool;
}

void WorkerPool::run(const std::function<void()>& work, std::size_t helpers) {
  // A launch that finds the pool busy does not wait but does all its work on its own thread.
  std::unique_lock launch(launch_mutex_, std::try_to_lock);
  helpers = std::min(helpers, workers_.size());
  if (!launch.owns_lock() || helpers == 0) {
    work();
    return;
  }
  {
    const std::lock_guard lock(state_mutex_);
    work_ = &work;
    open_slots_ = helpers;
  }
  if (helpers == workers_.size()) {
    work_posted_.notify_all();
  } else {
    for (std::size_t slot = 0; slot < helpers; ++slot) work_posted_.notify_one();
  }
  work();
  std::unique_lock lock(state_mutex_);
  // The task is shared out by now: helpers that have not started are not needed.
  open_slots_ = 0;
  // With the slots closed, a worker that wakes late goes back to sleep, so the caller's task is no
  // longer referenced once running_ reaches zero.
  helpers_done_.wait(lock, [this] { return running_ == 0; });
  work_ = nullptr;
}

void WorkerPool::serve() {
  std::unique_lock lock(state_mutex_);
  while (true) {
    work_posted_.wait(lock, [this] { return stopping_ || open_slots_ > 0; });
    if (stopping_) return;
    --open_slots_;
    ++running_;
    const std::function<void()>& work = *work_;
    lock.unlock();
    work();
    lock.lock();
    if (--running_ == 0) helpers_done_.notify_one();
  }
}

}  // namespace quorvel_standin
