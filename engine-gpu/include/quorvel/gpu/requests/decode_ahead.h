// The batch road of the image and audio requests: the inputs go through in
// order, and while the calling thread runs the second stage of input i,
// helper threads run the first stage (read, decode and, for runners that can,
// the model input) of the inputs after it. What the caller sees is the
// sequential road's: the same outcomes, reported in input order, and the same
// log events in the same order, those of a first stage included. An
// allocation that fails in either stage fails that input alone (memory_net).
// The pictures a first stage decodes stay counted in the process's decode
// budget until it ends (HeldDecodes, image/decode_budget.h), so that the
// decodes of other helpers wait while they are used; a picture an input
// keeps for its second stage is counted in the byte budget of the inputs
// ahead (ahead_limits.h) instead, since a ticket held while the calling
// thread has not taken its input could make decodes wait for each other.
#pragma once

#include <algorithm>
#include <cstddef>
#include <exception>
#include <optional>
#include <stop_token>
#include <type_traits>
#include <utility>
#include <vector>

#include "quorvel/core/image/decode_budget.h"
#include "quorvel/core/thread_budget.h"
#include "quorvel/cores/thread_group.h"
#include "quorvel/gpu/requests/ahead_limits.h"
#include "quorvel/gpu/requests/ahead_queue.h"
#include "quorvel/lifetime/owning_process.h"
#include "quorvel/types/allocation.h"
#include "quorvel/types/logging.h"
#include "quorvel/types/result.h"
#include "quorvel/types/stop_scope.h"

namespace quorvel::requests {

// What `first_stage(index, helper)` gives back on success.
template <class FirstStage>
using DecodedOf =
    std::remove_cvref_t<decltype(*std::declval<std::invoke_result_t<const FirstStage&, std::size_t, AheadHelper>>())>;

// Runs one first stage on a helper, holding its log events for the calling
// thread, under a stop scope of the batch's `stop` (stop_scope.h)
// so that long reads and conversions end when the batch does. What the stage
// throws becomes the input's exception.
template <class FirstStage>
AheadInput<DecodedOf<FirstStage>> run_ahead(const FirstStage& first_stage, std::size_t index, std::size_t helper,
                                            const std::stop_token& stop) noexcept {
  AheadInput<DecodedOf<FirstStage>> ahead;
  const AheadClock::time_point start = AheadClock::now();
  const StopScope stop_scope(stop);
  ScopedLogDeferral deferral;
  try {
    const image::HeldDecodes held_decodes;
    ahead.outcome.emplace(memory_net(std::nullopt, [&] { return first_stage(index, helper); }));
    if (*ahead.outcome) {
      ahead.peak_bytes = (*ahead.outcome)->peak_bytes();
      ahead.held_bytes = (*ahead.outcome)->held_bytes();
    }
  } catch (...) {
    ahead.exception = std::current_exception();
  }
  ahead.events = deferral.take();
  ahead.work = AheadClock::now() - start;
  return ahead;
}

// The helper threads of one batch, each holding one thread of the budget.
// When the batch ends they are all asked to stop at once (first stages in
// flight see it), then joined, and then their threads go back to the budget.
// A child forked during the batch (in a progress callback) has no helpers:
// there the batch ends without asking them, since asking runs the stop
// callbacks their waits registered, on locks they may have held.
class AheadHelpers {
 public:
  // At most `most` helpers, taken from `budget`.
  AheadHelpers(std::size_t most, ThreadBudget& budget) : most_(most), budget_(budget), threads_(most) {
    grants_.reserve(most);
  }
  AheadHelpers(const AheadHelpers&) = delete;
  AheadHelpers& operator=(const AheadHelpers&) = delete;
  ~AheadHelpers() {
    if (owner_.is_current()) stop_.request_stop();
    threads_.join();
  }

  // Starts helpers until there are `wanted` (within `most`), as many as the
  // budget grants and the system starts; helper h runs serve(h, stop token).
  template <class Serve>
  void grow_to(std::size_t wanted, const Serve& serve) {
    while (threads_.size() < std::min(wanted, most_)) {
      ThreadBudget::Grant grant = budget_.take(1);
      if (grant.count() == 0) return;
      if (threads_.start([&serve, helper = threads_.size(), stop = stop_.get_token()] { serve(helper, stop); })) {
        return;  // the helpers started serve every index, fewer of them at once
      }
      grants_.push_back(std::move(grant));
    }
  }

  std::size_t size() const { return threads_.size(); }

 private:
  const std::size_t most_;
  const OwningProcess owner_;
  ThreadBudget& budget_;
  std::stop_source stop_;
  std::vector<ThreadBudget::Grant> grants_;  // given back after the threads are joined
  cores::ThreadGroup threads_;
};

// The helper threads a batch of `count` inputs may start: none for one input,
// else up to one per input within the limit.
inline std::size_t ahead_helpers(std::size_t count, const AheadLimits& limits) {
  return count < 2 ? 0 : std::min(count, limits.helpers);
}

// For each index below `count`, in order: `first_stage(index, helper)` gives
// a Result of the decoded input (a type with `std::size_t peak_bytes()`, the
// memory its first stage held at once, and `std::size_t held_bytes()`, what it
// holds while it waits), `second_stage(decoded)` (on success, handed the
// decoded input to keep or drop) the Result of the input's output, and
// `report(index, outcome)` receives the first stage's error or the second
// stage's outcome; it returns false to end the batch there. With more than
// one input, helper threads started for the call run the first stages, each
// taking the next index not yet started when the window and the byte budget
// allow (see AheadQueue): as many helpers as the window, started as it grows,
// up to ahead_helpers(count, limits) and as many as `budget` grants (its
// threads are held until the helpers are joined, so that parallel work inside
// a first stage gets only what is left); everything else runs on the calling
// thread.
// The log events of a first stage on a helper are held and sent when the
// calling thread reaches that input, before its second stage; an exception of
// a first stage is rethrown there.
// When `report` ends the batch, the calling thread's stop scope asks to stop
// while it waits for an input (the inputs not reported by then never are), or
// anything throws on the calling thread, the helpers are stopped (the stop
// scopes of the first stages in flight ask them to end, stop_scope.h) and
// joined before the call returns, and the inputs they decoded ahead are
// dropped with their events. If no helper can be started, the whole batch
// runs on the calling thread.
template <class FirstStage, class SecondStage, class Report>
void run_decode_ahead(std::size_t count, const FirstStage& first_stage, const SecondStage& second_stage,
                      const Report& report, const AheadLimits& limits, ThreadBudget& budget = ThreadBudget::shared()) {
  using Decoded = DecodedOf<FirstStage>;
  using Outcome = std::invoke_result_t<const SecondStage&, Decoded&&>;
  const auto finish = [&](std::size_t index, Result<Decoded> decoded) {
    if (!decoded) return report(index, Outcome(std::move(decoded).error()));
    return report(index, memory_net(std::nullopt, [&] { return second_stage(std::move(*decoded)); }));
  };
  const auto run_first_stage = [&](std::size_t index) {
    const image::HeldDecodes held_decodes;
    return memory_net(std::nullopt, [&] { return first_stage(index, std::nullopt); });
  };
  const auto run_sequentially = [&] {
    for (std::size_t index = 0; index < count; ++index) {
      if (!finish(index, run_first_stage(index))) return;
    }
  };
  const std::size_t helper_count = ahead_helpers(count, limits);
  if (helper_count == 0) return run_sequentially();

  AheadQueue<Decoded> queue(count, limits);
  const auto serve = [&](std::size_t helper, const std::stop_token& stop) {
    while (const std::optional<std::size_t> index = queue.claim(stop)) {
      queue.fill(*index, run_ahead(first_stage, *index, helper, stop));
    }
  };
  AheadHelpers helpers(helper_count, budget);  // stopped and joined before `queue` ends
  helpers.grow_to(queue.window(), serve);
  if (helpers.size() == 0) return run_sequentially();
  for (std::size_t index = 0; index < count; ++index) {
    std::optional<AheadInput<Decoded>> taken = queue.take(index);
    if (!taken) return;
    AheadInput<Decoded>& ahead = *taken;
    const AheadClock::time_point start = AheadClock::now();
    send_log_events(std::move(ahead.events));
    if (ahead.exception) std::rethrow_exception(ahead.exception);
    // A report that ends the batch leaves the queue alone: after a fork in
    // the progress callback its lock may be held by a helper the child lacks.
    if (!finish(index, std::move(*ahead.outcome))) return;
    helpers.grow_to(queue.pace(AheadClock::now() - start), serve);
  }
}

}  // namespace quorvel::requests
