// What a warm-up worker holds for the whole of its work: its ticket and the
// deadline watcher it started. Dropping it stops and joins the watcher, then
// finishes the worker, so no attempt is left without a result.
#pragma once

#include <optional>
#include <string>

#include "quorvel/gpu/trt/warmup/named_thread.h"
#include "quorvel/gpu/trt/warmup/warm_slot.h"
#include "quorvel/types/result.h"

namespace quorvel::trt {

// The watcher thread of one armed attempt ("quorvel-trt-deadline-{}").
class DeadlineWatcher {
 public:
  DeadlineWatcher(WarmTicket ticket, NamedThread thread) : ticket_(std::move(ticket)), thread_(std::move(thread)) {}
  DeadlineWatcher(const DeadlineWatcher&) = delete;
  DeadlineWatcher& operator=(const DeadlineWatcher&) = delete;
  // Stops the watcher and joins it; a watcher that failed unexpectedly fails
  // the attempt with "TensorRT deadline watcher panicked".
  ~DeadlineWatcher();

 private:
  WarmTicket ticket_;
  NamedThread thread_;
};

class WarmWorkerGuard {
 public:
  explicit WarmWorkerGuard(WarmTicket ticket) : ticket_(std::move(ticket)) {}
  WarmWorkerGuard(const WarmWorkerGuard&) = delete;
  WarmWorkerGuard& operator=(const WarmWorkerGuard&) = delete;
  ~WarmWorkerGuard();

  const WarmTicket& ticket() const { return ticket_; }

  // Starts the deadline watcher of the (armed) attempt, replacing one started
  // before. Error: the thread could not be started (the "{}" kind with the
  // operating system's reason); nothing is stored then.
  Result<void> watch_with();

 private:
  WarmTicket ticket_;
  std::optional<DeadlineWatcher> watcher_;
};

}  // namespace quorvel::trt
