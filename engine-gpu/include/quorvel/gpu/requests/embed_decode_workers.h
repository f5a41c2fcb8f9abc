// Preparing the images of one embedding chunk on a pool of decode workers:
// one thread per worker, each holding what it opened (its own decoder) for its
// whole run and taking image indices from a shared counter until none is left.
#pragma once

#include <atomic>
#include <cassert>
#include <cstddef>
#include <exception>
#include <optional>
#include <span>
#include <stop_token>
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>

#include "quorvel/cores/thread_group.h"
#include "quorvel/gpu/requests/threads_done.h"
#include "quorvel/types/allocation.h"
#include "quorvel/types/result.h"
#include "quorvel/types/stop_scope.h"

namespace quorvel::embed {

// "ONNX Runtime error: {}" with "encoder decode worker panicked": a worker
// ended in an exception or could not be started.
QuorvelEngineError decode_worker_panicked();

// What `open_worker(worker_index)` gives back on success: a callable that
// prepares one image by its index within the chunk.
template <class OpenWorker>
using WorkerOf = std::remove_cvref_t<decltype(*std::declval<std::invoke_result_t<const OpenWorker&, std::size_t>>())>;

// What that callable prepares.
template <class OpenWorker>
using PreparedOf =
    std::remove_cvref_t<decltype(*std::declval<std::invoke_result_t<WorkerOf<OpenWorker>&, std::size_t>>())>;

namespace detail {

template <class OpenWorker>
Result<void> run_decode_worker(const OpenWorker& open_worker, std::size_t worker_index, std::size_t image_count,
                               std::atomic<std::size_t>& next_index,
                               std::vector<std::optional<PreparedOf<OpenWorker>>>& slots) {
  auto opened = open_worker(worker_index);
  if (!opened) return std::move(opened).error();
  auto& prepare = *opened;
  while (true) {
    if (stop_requested()) return stopped_error();
    const std::size_t image_index = next_index.fetch_add(1);
    if (image_index >= image_count) return ok();
    auto prepared = prepare(image_index);
    if (!prepared) return std::move(prepared).error();
    // Each index is taken by exactly one worker and the slots are read only
    // after every worker has been joined, so the slots need no lock.
    slots[image_index] = std::move(*prepared);
  }
}

}  // namespace detail

// Starts `worker_count` threads; each calls `open_worker(its index)` (which may
// fail, e.g. on a poisoned decoder lock) and then prepares images, one index
// at a time, until every index below `image_count` has been taken or its own
// preparation fails. A failing worker stops alone; the others go on. After all
// threads are joined, the first worker in start order that did not succeed
// decides the error (its own, or decode_worker_panicked() for an exception);
// otherwise the prepared images come back in index order, whichever worker
// made them. Workers the system will not start leave the images to those
// it did; with none started the call fails ("out of memory: an unknown number
// of bytes could not be allocated" when memory was what they lacked, else
// "cannot start an encoder decode worker: <reason>"). `open_worker` is called from
// several threads at once. Each
// worker asks the stop scope of the calling thread before every image, and
// ends with stopped_error() when it says so; the calling thread asks it while
// it waits for them.
template <class OpenWorker>
Result<std::vector<PreparedOf<OpenWorker>>> prepare_with_workers(std::size_t worker_count, std::size_t image_count,
                                                                 const OpenWorker& open_worker) {
  using Prepared = PreparedOf<OpenWorker>;
  std::vector<std::optional<Prepared>> slots(image_count);
  std::atomic<std::size_t> next_index{0};
  // Left empty by a worker that threw.
  std::vector<std::optional<Result<void>>> outcomes(worker_count);
  const std::stop_token stop = current_stop_token();
  std::size_t started = 0;
  std::error_code refused;
  {
    ThreadsDone done(worker_count);
    cores::ThreadGroup workers(worker_count);  // every worker is joined when this scope ends
    for (std::size_t worker_index = 0; worker_index < worker_count; ++worker_index) {
      refused = workers.start([&, worker_index] {
        const StopScope stop_scope(stop);
        try {
          outcomes[worker_index] = detail::run_decode_worker(open_worker, worker_index, image_count, next_index, slots);
        } catch (...) {
          // The empty outcome reports it.
        }
        done.finish();
      });
      if (refused) {
        // The workers started so far share the images without the others.
        for (std::size_t unstarted = workers.size(); unstarted < worker_count; ++unstarted) done.finish();
        break;
      }
    }
    started = workers.size();
    done.wait_asking_stop();
  }
  if (started == 0 && refused == std::errc::not_enough_memory) return out_of_memory(std::nullopt, std::nullopt);
  if (started == 0) return QuorvelEngineError::ort("cannot start an encoder decode worker: " + refused.message());
  for (std::optional<Result<void>>& outcome : std::span(outcomes).first(started)) {
    if (!outcome) return decode_worker_panicked();
    if (!*outcome) return std::move(*outcome).error();
  }
  std::vector<Prepared> prepared;
  prepared.reserve(image_count);
  for (std::optional<Prepared>& slot : slots) {
    // Every index was taken by a worker that then succeeded.
    assert(slot.has_value() && "a decode worker succeeded without filling its slot");
    prepared.push_back(std::move(*slot));
  }
  return prepared;
}

}  // namespace quorvel::embed
