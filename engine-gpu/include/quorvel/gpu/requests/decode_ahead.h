// The batch road of the image requests: the images go through in order, and
// while the calling thread runs the second stage of image i, helper threads
// run the first stage (read, decode and, for runners that can, the model
// input) of the images after it. What the caller sees is the sequential
// road's: the same outcomes, reported in input order, and the same log events
// in the same order, those of a first stage included.
#pragma once

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <optional>
#include <stop_token>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "quorvel/types/logging.h"
#include "quorvel/types/result.h"

namespace quorvel::requests {

// What `first_stage(index)` gives back on success.
template <class FirstStage>
using DecodedOf = std::remove_cvref_t<decltype(*std::declval<std::invoke_result_t<const FirstStage&, std::size_t>>())>;

namespace detail {

// One image's first stage as the helper left it, with the events it logged.
template <class Decoded>
struct AheadImage {
  std::optional<Result<Decoded>> outcome;  // empty when the stage threw
  std::exception_ptr exception;
  std::vector<LogEvent> events;
};

// Runs one first stage on the helper, holding its log events for the calling thread.
template <class FirstStage>
AheadImage<DecodedOf<FirstStage>> run_ahead(const FirstStage& first_stage, std::size_t index) {
  AheadImage<DecodedOf<FirstStage>> ahead;
  ScopedLogDeferral deferral;
  try {
    ahead.outcome.emplace(first_stage(index));
  } catch (...) {
    ahead.exception = std::current_exception();
  }
  ahead.events = deferral.take();
  return ahead;
}

// Where the one image decoded ahead waits: the helper fills it, the calling
// thread empties it.
template <class Decoded>
class AheadSlot {
 public:
  // The helper's wait for room; false once it is asked to stop.
  bool wait_for_room(const std::stop_token& stop) {
    std::unique_lock lock(mutex_);
    return changed_.wait(lock, stop, [&] { return !image_.has_value(); }) && !stop.stop_requested();
  }

  void fill(AheadImage<Decoded> image) {
    {
      const std::lock_guard lock(mutex_);
      image_.emplace(std::move(image));
    }
    changed_.notify_all();
  }

  // The calling thread's wait for the next image, which leaves the slot empty.
  AheadImage<Decoded> take() {
    std::optional<AheadImage<Decoded>> taken;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return image_.has_value(); });
      taken.swap(image_);
    }
    changed_.notify_all();
    return std::move(*taken);
  }

 private:
  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::optional<AheadImage<Decoded>> image_;
};

}  // namespace detail

// How many helpers run first stages, each with a decoder of its own when the
// engine's pool has one for it. Measured on 8 cores: a 12 MP photo's decode
// (about 50 ms on one core) is the longest step of its detection, and with
// four helpers decoding at once a batch ran at about half the time per image
// of two; small photos gain nothing past two. Every image waiting for the
// calling thread holds its decoded pixels (54 MB at 18 MP), so more helpers
// would mostly cost memory.
inline constexpr std::size_t kAheadHelpers = 4;

// The helper that runs the first stage of image `index`, which is also the
// entry of the engine's decoder pool that its first stage may lend.
inline std::size_t ahead_helper(std::size_t index) { return index % kAheadHelpers; }

// For each index below `count`, in order: `first_stage(index)` gives a
// Result of the decoded image, `second_stage(decoded)` (on success) the
// Result of the image's output, and `report(index, outcome)` receives the
// first stage's error or the second stage's outcome; it returns false to end
// the batch there. With more than one image, up to kAheadHelpers helper
// threads started for the call (at most one per image) run the first stages,
// helper h those of the indices h, h + kAheadHelpers, ..., each only once the
// calling thread has taken the helper's previous image, so at most one
// decoded image per helper waits; everything else runs on the calling thread.
// The log events of a first stage on a helper are held and sent when the
// calling thread reaches that image, before its second stage; an exception of
// a first stage is rethrown there.
// When `report` ends the batch or anything throws on the calling thread, the
// helpers are stopped and joined before the call returns, and the images they
// decoded ahead are dropped with their events. If a helper cannot be started,
// the whole batch runs on the calling thread.
template <class FirstStage, class SecondStage, class Report>
void run_decode_ahead(std::size_t count, const FirstStage& first_stage, const SecondStage& second_stage,
                      const Report& report) {
  using Decoded = DecodedOf<FirstStage>;
  using Outcome = std::invoke_result_t<const SecondStage&, Decoded&>;
  const auto finish = [&](std::size_t index, Result<Decoded> decoded) {
    return report(index, decoded ? second_stage(*decoded) : Outcome(std::move(decoded).error()));
  };
  const auto run_sequentially = [&] {
    for (std::size_t index = 0; index < count; ++index) {
      if (!finish(index, first_stage(index))) return;
    }
  };
  if (count < 2) return run_sequentially();

  std::array<detail::AheadSlot<Decoded>, kAheadHelpers> slots;
  std::vector<std::jthread> helpers;  // stopped and joined before `slots` end
  const std::size_t helper_count = std::min(count, kAheadHelpers);
  helpers.reserve(helper_count);
  try {
    for (std::size_t helper = 0; helper < helper_count; ++helper) {
      helpers.emplace_back([&, helper](const std::stop_token& stop) {
        for (std::size_t index = helper; index < count; index += kAheadHelpers) {
          if (!slots[helper].wait_for_room(stop)) return;
          slots[helper].fill(detail::run_ahead(first_stage, index));
        }
      });
    }
  } catch (const std::system_error&) {
    helpers.clear();  // stops and joins the started ones; what they did ahead is dropped
    return run_sequentially();
  }
  for (std::size_t index = 0; index < count; ++index) {
    detail::AheadImage<Decoded> ahead = slots[ahead_helper(index)].take();
    send_log_events(std::move(ahead.events));
    if (ahead.exception) std::rethrow_exception(ahead.exception);
    if (!finish(index, std::move(*ahead.outcome))) return;
  }
}

}  // namespace quorvel::requests
