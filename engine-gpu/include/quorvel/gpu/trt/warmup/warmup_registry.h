// The engine's warm-up workers: one thread per admitted attempt, kept until
// it is joined, and the shutting-down flag that stops new admissions.
//
// Lock order: the registry lock first, then the models lock, then a slot; the
// registry lock is never held while a thread is joined, and workers never take
// it, so shutdown can join them while holding nothing.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "quorvel/gpu/trt/warmup/named_thread.h"
#include "quorvel/gpu/trt/warmup/warm_slot.h"
#include "quorvel/types/logging.h"
#include "quorvel/types/result.h"

namespace quorvel::trt {

struct TrtWarmupJob {
  std::string model_id;
  // The alive flag of the registry entry the worker was started for.
  std::shared_ptr<std::atomic<bool>> incarnation;
  WarmTicket ticket;
  NamedThread thread;
};

// Joins each job in order; a worker that failed unexpectedly fails its attempt
// with "TensorRT warm-up thread panicked: {}" (logged at ERROR); then retires
// the ticket so the slot may start a new attempt.
void join_trt_jobs(std::vector<TrtWarmupJob> jobs);

class TrtWarmupRegistry {
 public:
  // The worker's body, given its own copy of the ticket.
  using WorkerBody = std::function<void(WarmTicket)>;

  class Locked {
   public:
    // Refused during shutdown ("ONNX Runtime error: {}" with "TensorRT warm-up
    // rejected during engine shutdown"), then begin_or_join on `slot` (its
    // error returned). Started spawns "quorvel-trt-warmup-{id}-{generation}"
    // running `body`; when the thread cannot start, the attempt fails with
    // "failed to spawn TensorRT warm-up thread: {}", is retired, and Ended is
    // returned.
    Result<BeginWarm> admit_with(std::string_view model_id, std::shared_ptr<std::atomic<bool>> incarnation,
                                 WarmSlot& slot, const WorkerBody& body);

   private:
    friend class TrtWarmupRegistry;
    Locked(TrtWarmupRegistry& registry, std::unique_lock<std::mutex> lock)
        : registry_(registry), lock_(std::move(lock)) {}

    TrtWarmupRegistry& registry_;
    LogsHeldUnderLock logs_held_;  // ends after lock_
    std::unique_lock<std::mutex> lock_;
  };

  // Called by join_worker_of between taking the jobs it joins and joining
  // them, so that a test can end a worker's thread only after that moment.
  using BeforeJoining = std::function<void()>;

  TrtWarmupRegistry() = default;
  explicit TrtWarmupRegistry(BeforeJoining before_joining) : before_joining_(std::move(before_joining)) {}
  TrtWarmupRegistry(const TrtWarmupRegistry&) = delete;
  TrtWarmupRegistry& operator=(const TrtWarmupRegistry&) = delete;
  // Joins whatever shutdown did not.
  ~TrtWarmupRegistry() { join_for_shutdown(); }

  Locked lock();

  // Joins the jobs whose threads have ended, keeping the others in order.
  void join_finished();

  // join_finished, and the worker of `ticket` as well: its work is done (the
  // ticket's wait returned), so its thread is about to end. Returns once that
  // worker is retired, by this call or by whoever took its job first.
  void join_worker_of(const WarmTicket& ticket);

  // Shutdown: no more admissions, attempts still waiting for the build gate
  // cancelled, every worker joined (running builds are awaited).
  void join_for_shutdown();

 private:
  // Takes the jobs `taken` picks out of the list, keeping the others in order.
  std::vector<TrtWarmupJob> take_jobs(const std::function<bool(const TrtWarmupJob&)>& taken);

  const BeforeJoining before_joining_;
  std::mutex mutex_;
  std::vector<TrtWarmupJob> jobs_;
  bool shutting_down_ = false;
};

}  // namespace quorvel::trt
