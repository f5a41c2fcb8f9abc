// The batch road on stand-in stages: every stage logs what it does, so that
// the events of a batch show the order in which its work reached the caller.
#include "quorvel/gpu/requests/decode_ahead.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine_test_support.h"
#include "quorvel/types/logging.h"

namespace quorvel::testing {
namespace {

constexpr const char* kTarget = "quorvel_engine::test";

LogEvent event(const std::string& message) { return LogEvent{LogLevel::Warn, kTarget, message, {}}; }

void log_text(const std::string& message) { log_event(LogLevel::Warn, kTarget, message); }

// Stages over images named by their index: the first stage fails for the
// indices in `failing`, throws for `throwing`; the second stage doubles the
// index. Both log as they go; the report logs and keeps what it is given and
// ends the batch after `last_reported`.
class StandInBatch {
 public:
  std::set<std::size_t> failing;
  std::optional<std::size_t> throwing;
  std::optional<std::size_t> last_reported;

  Result<std::size_t> first_stage(std::size_t index) {
    // A helper starts the first stage of an image only once the calling
    // thread has taken that helper's previous image (at most one per helper waits).
    EXPECT_GE(reports_ended_.load() + requests::kAheadHelpers, index)
        << "the first stage of " << index << " ran too far ahead";
    log_text("first " + std::to_string(index));
    {
      const std::lock_guard lock(mutex_);
      first_stages_ended_.insert(index);
    }
    first_stage_ended_.notify_all();
    if (throwing == index) throw std::runtime_error("thrown by " + std::to_string(index));
    if (failing.contains(index)) return QuorvelEngineError::message("no image " + std::to_string(index));
    return index;
  }

  Result<std::size_t> second_stage(std::size_t decoded) {
    // Gives the helper the time to end the next first stage (and log) before
    // this stage logs, the order that shows whether its events were held.
    // Not a check: the stage goes on after the wait whatever happened.
    if (decoded + 1 < count_) {
      std::unique_lock lock(mutex_);
      first_stage_ended_.wait_for(lock, std::chrono::seconds(10),
                                  [&] { return first_stages_ended_.contains(decoded + 1); });
    }
    log_text("second " + std::to_string(decoded));
    return decoded * 2;
  }

  bool report(std::size_t index, Result<std::size_t> outcome) {
    log_text("report " + std::to_string(index));
    reports_.push_back(outcome ? std::to_string(*outcome) : outcome.error().display());
    ++reports_ended_;
    return last_reported != index;
  }

  void run(std::size_t count) {
    count_ = count;
    requests::run_decode_ahead(
        count, [&](std::size_t index) { return first_stage(index); },
        [&](std::size_t decoded) { return second_stage(decoded); },
        [&](std::size_t index, Result<std::size_t> outcome) { return report(index, std::move(outcome)); });
  }

  const std::vector<std::string>& reports() const { return reports_; }

 private:
  std::size_t count_ = 0;
  std::mutex mutex_;
  std::condition_variable first_stage_ended_;
  std::set<std::size_t> first_stages_ended_;  // guarded by mutex_
  std::atomic<std::size_t> reports_ended_{0};
  std::vector<std::string> reports_;  // read by the calling thread only
};

// The events of the sequential road: each image's first stage, its second
// stage when the first succeeded, and its report, up to the last reported image.
std::vector<LogEvent> sequential_events(std::size_t count, const std::set<std::size_t>& failing,
                                        std::optional<std::size_t> last_reported = std::nullopt) {
  std::vector<LogEvent> events;
  for (std::size_t index = 0; index < count; ++index) {
    events.push_back(event("first " + std::to_string(index)));
    if (!failing.contains(index)) events.push_back(event("second " + std::to_string(index)));
    events.push_back(event("report " + std::to_string(index)));
    if (last_reported == index) break;
  }
  return events;
}

TEST(DecodeAheadTest, OutcomesAndEventsAreThoseOfTheSequentialRoad) {
  struct Case {
    std::size_t count;
    std::set<std::size_t> failing;
    std::vector<std::string> reports;
  };
  // clang-format off
  const Case cases[] = {
      {0, {}, {}},
      {1, {}, {"0"}},
      {1, {0}, {"no image 0"}},
      {2, {}, {"0", "2"}},
      {5, {1, 4}, {"0", "no image 1", "4", "6", "no image 4"}},
      {4, {0, 1, 2, 3}, {"no image 0", "no image 1", "no image 2", "no image 3"}},
  };
  // clang-format on
  for (const Case& test : cases) {
    SCOPED_TRACE(test.count);
    const ScopedLogCapture capture;
    StandInBatch batch;
    batch.failing = test.failing;
    batch.run(test.count);
    EXPECT_EQ(batch.reports(), test.reports);
    EXPECT_EQ(capture.events(), sequential_events(test.count, test.failing));
  }
}

TEST(DecodeAheadTest, AReportThatEndsTheBatchLeavesNothingOfTheImageAfterIt) {
  for (const std::size_t last : {std::size_t{0}, std::size_t{2}, std::size_t{4}}) {
    SCOPED_TRACE(last);
    const ScopedLogCapture capture;
    StandInBatch batch;
    batch.failing = {1};
    batch.last_reported = last;
    batch.run(5);
    const std::vector<std::string> all = {"0", "no image 1", "4", "6", "8"};
    EXPECT_EQ(batch.reports(), std::vector<std::string>(all.begin(), all.begin() + static_cast<long>(last) + 1));
    // The image decoded ahead, if any, was dropped with its events.
    EXPECT_EQ(capture.events(), sequential_events(5, {1}, last));
  }
}

TEST(DecodeAheadTest, AFirstStageExceptionIsRethrownWhereTheSequentialRoadMeetsIt) {
  const ScopedLogCapture capture;
  StandInBatch batch;
  batch.throwing = 2;
  try {
    batch.run(4);
    ADD_FAILURE() << "the exception of the first stage of image 2 was not rethrown";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()), "thrown by 2");
  }
  EXPECT_EQ(batch.reports(), (std::vector<std::string>{"0", "2"}));
  std::vector<LogEvent> expected = sequential_events(2, {});
  expected.push_back(event("first 2"));
  EXPECT_EQ(capture.events(), expected);
}

TEST(DecodeAheadTest, AnExceptionOnTheCallingThreadEndsTheBatchAfterTheHelpersAreJoined) {
  std::atomic<int> first_stages_running{0};
  const auto first_stage = [&](std::size_t index) -> Result<std::size_t> {
    ++first_stages_running;
    log_text("first " + std::to_string(index));
    --first_stages_running;
    return index;
  };
  const auto second_stage = [](std::size_t decoded) -> Result<std::size_t> {
    if (decoded == 1) throw std::runtime_error("second stage of 1");
    return decoded;
  };
  const ScopedLogCapture capture;
  EXPECT_THROW(
      requests::run_decode_ahead(6, first_stage, second_stage, [](std::size_t, Result<std::size_t>) { return true; }),
      std::runtime_error);
  EXPECT_EQ(first_stages_running.load(), 0);
  EXPECT_EQ(capture.events(), (std::vector<LogEvent>{event("first 0"), event("first 1")}));
}

TEST(DecodeAheadTest, FirstStagesRunOnHelpersInTurnOnlyWhenThereIsMoreThanOneImage) {
  for (const std::size_t count : {std::size_t{1}, std::size_t{2}, std::size_t{5}}) {
    SCOPED_TRACE(count);
    const std::thread::id caller = std::this_thread::get_id();
    std::mutex mutex;
    std::vector<std::thread::id> first_stage_threads(count);
    std::vector<std::thread::id> second_stage_threads;
    requests::run_decode_ahead(
        count,
        [&](std::size_t index) -> Result<std::size_t> {
          const std::lock_guard lock(mutex);
          first_stage_threads[index] = std::this_thread::get_id();
          return index;
        },
        [&](std::size_t decoded) -> Result<std::size_t> {
          second_stage_threads.push_back(std::this_thread::get_id());
          return decoded;
        },
        [](std::size_t, Result<std::size_t>) { return true; });
    EXPECT_EQ(second_stage_threads, std::vector<std::thread::id>(count, caller));
    if (count == 1) {
      EXPECT_EQ(first_stage_threads.front(), caller);
      continue;
    }
    // Image i goes to helper i mod kAheadHelpers; helpers are distinct threads, none the caller.
    const std::set<std::thread::id> helpers(first_stage_threads.begin(), first_stage_threads.end());
    EXPECT_EQ(helpers.size(), std::min(count, requests::kAheadHelpers));
    EXPECT_FALSE(helpers.contains(caller));
    for (std::size_t index = requests::kAheadHelpers; index < count; ++index) {
      EXPECT_EQ(first_stage_threads[index], first_stage_threads[index - requests::kAheadHelpers]) << index;
    }
  }
}

}  // namespace
}  // namespace quorvel::testing
