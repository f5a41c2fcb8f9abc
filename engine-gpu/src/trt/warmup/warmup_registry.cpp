/*
 * Tracks warm-up threads from admission until they are joined. Admission goes through Locked,
 * which holds the registry mutex while it checks for shutdown, begins or joins an attempt on the
 * model's slot and records the job. The joining methods first move jobs out under that mutex and
 * join them after releasing it, so a long build doesn't hold up admission. A ticket is retired
 * once its thread has been joined or could not be spawned.
 */
#include "quorvel/gpu/trt/warmup/warmup_registry.h"

#include <cstdint>
#include <sstream>

#include "quorvel/types/logging.h"

namespace quorvel::trt {
namespace {

constexpr std::string_view kLogTarget = "quorvel_engine::engine";

std::string pointer_text(const void* pointer) {
  std::ostringstream text;
  text << pointer;
  return text.str();
}

}  // namespace

void join_trt_jobs(std::vector<TrtWarmupJob> jobs) {
  for (TrtWarmupJob& job : jobs) {
    // join() returns the exception that ended the thread, if there was one; the ticket is failed
    // with it before being retired below.
    if (const std::optional<std::exception_ptr> failure = job.thread.join()) {
      const std::string detail = "TensorRT warm-up thread panicked: " + panic_payload_to_string(*failure);
      log_event(LogLevel::Error, kLogTarget, "TensorRT warm-up thread panicked",
                {{"model_id", job.model_id},
                 {"incarnation", pointer_text(job.incarnation.get())},
                 {"generation", std::to_string(job.ticket.generation())},
                 {"detail", detail}});
      job.ticket.fail(detail);
    }
    // Also runs after a normal exit, because join_worker_of() waits for the retirement.
    job.ticket.retire();
  }
}

TrtWarmupRegistry::Locked TrtWarmupRegistry::lock() { return Locked(*this, std::unique_lock(mutex_)); }

Result<BeginWarm> TrtWarmupRegistry::Locked::admit_with(std::string_view model_id,
                                                        std::shared_ptr<std::atomic<bool>> incarnation, WarmSlot& slot,
                                                        const WorkerBody& body) {
  if (registry_.shutting_down_) return QuorvelEngineError::ort("TensorRT warm-up rejected during engine shutdown");
  QUORVEL_TRY(BeginWarm begun, slot.begin_or_join());
  // Only a Started attempt needs a thread; spawning for an attempt that was merely joined would
  // run a second worker on it.
  if (begun.kind != BeginWarm::Kind::Started) return begun;
  const WarmTicket& ticket = *begun.ticket;
  Result<NamedThread> thread =
      NamedThread::spawn("quorvel-trt-warmup-" + std::string(model_id) + "-" + std::to_string(ticket.generation()),
                         [body, worker_ticket = ticket] { body(worker_ticket); });
  // No job is recorded on this path, so no later join would retire the ticket; it has to be failed
  // and retired here.
  if (!thread) {
    ticket.fail("failed to spawn TensorRT warm-up thread: " + thread.error().display());
    ticket.retire();
    return BeginWarm{BeginWarm::Kind::Ended, ticket};
  }
  registry_.jobs_.push_back(
      TrtWarmupJob{std::string(model_id), std::move(incarnation), ticket, std::move(thread).value()});
  return begun;
}

void TrtWarmupRegistry::join_finished() {
  join_trt_jobs(take_jobs([](const TrtWarmupJob& job) { return job.thread.is_finished(); }));
}

void TrtWarmupRegistry::join_worker_of(const WarmTicket& ticket) {
  std::vector<TrtWarmupJob> jobs = take_jobs(
      [&ticket](const TrtWarmupJob& job) { return job.thread.is_finished() || job.ticket.is_same_attempt(ticket); });
  if (before_joining_) before_joining_();
  join_trt_jobs(std::move(jobs));
  // Another caller may already have taken this job, leaving nothing to join above; the wait then
  // lasts until that caller retires the ticket.
  ticket.wait_retired();
}

std::vector<TrtWarmupJob> TrtWarmupRegistry::take_jobs(const std::function<bool(const TrtWarmupJob&)>& taken) {
  const std::lock_guard lock(mutex_);
  std::vector<TrtWarmupJob> picked;
  std::vector<TrtWarmupJob> kept;
  for (TrtWarmupJob& job : jobs_) (taken(job) ? picked : kept).push_back(std::move(job));
  jobs_ = std::move(kept);
  return picked;
}

void TrtWarmupRegistry::join_for_shutdown() {
  std::vector<TrtWarmupJob> all;
  {
    const std::lock_guard lock(mutex_);
    // Set under the mutex that admission holds, so a concurrent job is either already in jobs_ and
    // joined below, or refused.
    shutting_down_ = true;
    for (const TrtWarmupJob& job : jobs_) job.ticket.cancel_queued();
    all = std::move(jobs_);
    jobs_.clear();
  }
  join_trt_jobs(std::move(all));
}

}  // namespace quorvel::trt
