/*
 * Ties a warm-up worker and its deadline watcher thread to a scope, so that leaving the worker's
 * scope stops and joins the watcher before the worker's ticket is marked finished.
 */
#include "quorvel/gpu/trt/warmup/warm_worker_guard.h"

#include "quorvel/types/logging.h"

namespace quorvel::trt {
namespace {

constexpr std::string_view kLogTarget = "quorvel_engine::trt::warm";
constexpr std::string_view kWatcherPanicked = "TensorRT deadline watcher panicked";

}  // namespace

DeadlineWatcher::~DeadlineWatcher() {
  // The stop request has to come before join(), which would otherwise block until the watcher
  // ended by itself.
  ticket_.stop_watcher();
  if (thread_.join()) {
    log_event(LogLevel::Error, kLogTarget, std::string(kWatcherPanicked));
    ticket_.fail(std::string(kWatcherPanicked));
  }
}

WarmWorkerGuard::~WarmWorkerGuard() {
  watcher_.reset();
  ticket_.finish_worker();
}

Result<void> WarmWorkerGuard::watch_with() {
  WarmTicket watched = ticket_;
  QUORVEL_TRY(NamedThread thread, NamedThread::spawn("quorvel-trt-deadline-" + std::to_string(ticket_.generation()),
                                                     [watched] { watched.guard_deadline_watcher(); }));
  watcher_.reset();
  watcher_.emplace(ticket_, std::move(thread));
  return ok();
}

}  // namespace quorvel::trt
