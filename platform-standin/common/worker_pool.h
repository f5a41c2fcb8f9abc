// The threads that join in a stand-in library's parallel work (kernel launches,
// batched transforms, matrix products): started once, asleep between
// launches, so a launch costs a wake-up instead of creating OS threads.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <vector>

#include "quorvel/cores/thread_group.h"
#include "quorvel/lifetime/owning_process.h"
#include "quorvel/lifetime/process_bound.h"

namespace quorvel_standin {

class WorkerPool {
 public:
  // Starts up to `worker_count` workers: as many as the system will start.
  explicit WorkerPool(std::size_t worker_count);
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  ~WorkerPool();

  // The pool of every stand-in library of the process: one worker per core
  // the process may use (quorvel::cores::usable_cores) but the launching
  // thread's. Never destroyed, so launches still running while the process
  // exits keep their workers; a forked child starts a pool of its own.
  static WorkerPool& shared();

  // Runs `work` on the calling thread and on up to `helpers` pool workers at
  // once, and returns when every call that started has returned. `work` must
  // share out its task itself (each call takes what is left), since helpers
  // that wake after the calling thread has finished are not started at all.
  // Launches from several threads at once share the workers: an idle worker
  // joins the oldest launch that still has an open slot, so no launch waits
  // on its thread alone while workers sleep. What a call of `work` throws,
  // on a worker or on the calling thread, is rethrown here once every call
  // has returned (the first caught when several throw): a worker never ends
  // the process.
  void run(const std::function<void()>& work, std::size_t helpers);

 private:
  // One run() in progress; it lives on the launching thread's stack.
  struct Launch {
    const std::function<void()>* work;
    std::size_t open_slots;
    std::size_t running = 0;
    std::exception_ptr failure;  // the first a worker caught
  };

  void serve();
  // The oldest launch with an open slot, or null. Requires state_mutex_.
  Launch* open_launch() const;

  std::mutex state_mutex_;
  // Left alone in a forked child, where the workers that wait on them are missing.
  quorvel::ProcessBound<std::condition_variable> work_posted_;
  quorvel::ProcessBound<std::condition_variable> helpers_done_;
  // Oldest first.
  std::vector<Launch*> launches_;
  bool stopping_ = false;
  const quorvel::OwningProcess owner_;
  quorvel::cores::ThreadGroup workers_;  // lets its threads' handles go untouched in a forked child
};

}  // namespace quorvel_standin
