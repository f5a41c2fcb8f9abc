#include "worker_pool.h"

#include <algorithm>

#include "quorvel/cores/usable_cores.h"
#include "quorvel/lifetime/per_process.h"

namespace quorvel_standin {
namespace {

// What `work` threw, or null. Taking the thrown object allocates nothing, so
// a bad_alloc is carried as surely as any other failure.
std::exception_ptr run_caught(const std::function<void()>& work) noexcept {
  try {
    work();
    return nullptr;
  } catch (...) {
    return std::current_exception();
  }
}

}  // namespace

WorkerPool::WorkerPool(std::size_t worker_count) : workers_(worker_count) {
  // A worker the system will not start leaves the pool smaller: launches
  // share out their work among the workers there are and the launching thread.
  while (workers_.size() < worker_count) {
    if (workers_.start([this] { serve(); })) break;
  }
}

WorkerPool::~WorkerPool() {
  // A forked child has none of the workers, and their lock may have been held by one.
  if (!owner_.is_current()) return;
  {
    const std::lock_guard lock(state_mutex_);
    stopping_ = true;
  }
  work_posted_->notify_all();
  workers_.join();
}

WorkerPool& WorkerPool::shared() {
  static quorvel::PerProcess<WorkerPool> pools;
  return pools.get([] { return WorkerPool(quorvel::cores::usable_cores() - 1); });
}

void WorkerPool::run(const std::function<void()>& work, std::size_t helpers) {
  helpers = std::min(helpers, workers_.size());
  if (helpers == 0) {
    work();
    return;
  }
  Launch launch{.work = &work, .open_slots = helpers, .running = 0, .failure = nullptr};
  {
    const std::lock_guard lock(state_mutex_);
    launches_.push_back(&launch);
  }
  if (helpers == workers_.size()) {
    work_posted_->notify_all();
  } else {
    for (std::size_t slot = 0; slot < helpers; ++slot) work_posted_->notify_one();
  }
  std::exception_ptr own_failure = run_caught(work);
  std::unique_lock lock(state_mutex_);
  // The task is shared out by now: helpers that have not started are not needed.
  std::erase(launches_, &launch);
  // The launch lives on this stack, so it is left only once no helper reads it.
  helpers_done_->wait(lock, [&launch] { return launch.running == 0; });
  if (std::exception_ptr failure = own_failure ? own_failure : launch.failure) std::rethrow_exception(failure);
}

WorkerPool::Launch* WorkerPool::open_launch() const {
  const auto open =
      std::find_if(launches_.begin(), launches_.end(), [](const Launch* launch) { return launch->open_slots > 0; });
  return open == launches_.end() ? nullptr : *open;
}

void WorkerPool::serve() {
  std::unique_lock lock(state_mutex_);
  while (true) {
    Launch* launch = nullptr;
    work_posted_->wait(lock, [&] {
      launch = open_launch();
      return stopping_ || launch != nullptr;
    });
    if (stopping_) return;
    --launch->open_slots;
    ++launch->running;
    lock.unlock();
    std::exception_ptr failure = run_caught(*launch->work);
    lock.lock();
    if (failure && !launch->failure) launch->failure = std::move(failure);
    // Several launching threads may be waiting, each for its own launch.
    if (--launch->running == 0) helpers_done_->notify_all();
  }
}

}  // namespace quorvel_standin
