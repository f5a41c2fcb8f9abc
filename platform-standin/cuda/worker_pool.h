// The threads that join in kernel launches: started once, asleep between
// launches, so a launch costs a wake-up instead of creating OS threads.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace quorvel_standin {

class WorkerPool {
 public:
  explicit WorkerPool(std::size_t worker_count);
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  ~WorkerPool();

  // The pool of the process: one worker per core but the launching thread's.
  static WorkerPool& shared();

  // Runs `work` on the calling thread and on up to `helpers` pool workers at
  // once, and returns when every call that started has returned. `work` must
  // share out its task itself (each call takes what is left), since helpers
  // that wake after the calling thread has finished are not started at all.
  // While another launch holds the pool, `work` runs on the calling thread
  // alone: concurrent launches then use the threads that launch them.
  void run(const std::function<void()>& work, std::size_t helpers);

 private:
  void serve();

  std::mutex launch_mutex_;
  std::mutex state_mutex_;
  std::condition_variable work_posted_;
  std::condition_variable helpers_done_;
  const std::function<void()>* work_ = nullptr;
  std::size_t open_slots_ = 0;
  std::size_t running_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace quorvel_standin
