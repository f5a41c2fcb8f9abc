// The batch road on stand-in stages: every stage logs what it does, so that
// the events of a batch show the order in which its work reached the caller.
#include "quorvel/gpu/requests/decode_ahead.h"
#include "quorvel/gpu/requests/ahead_admission.h"
#include "quorvel/types/allocation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <latch>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine_test_support.h"
#include "quorvel/core/parallel_tasks.h"
#include "quorvel/types/logging.h"
#include "quorvel/types/stop_scope.h"
#include "threads_alive.h"

namespace quorvel::testing {
namespace {

constexpr const char* kTarget = "quorvel_engine::test";

LogEvent event(const std::string& message) { return LogEvent{LogLevel::Warn, kTarget, message, {}}; }

// A decoded stand-in input: its index, holding `bytes` while it waits and
// `peak` while its first stage ran.
struct Decoded {
  std::size_t index;
  std::size_t bytes = 0;
  std::size_t peak = bytes;
  std::size_t peak_bytes() const { return peak; }
  std::size_t held_bytes() const { return bytes; }
};

// The limits the batches below run with: one helper, three, and as many as the
// machine gives, two or four of them first, all within a budget no stand-in
// input comes near.
std::vector<requests::AheadLimits> helper_counts() {
  return {{1, requests::kAheadByteBudget, 2},
          {3, requests::kAheadByteBudget, 4},
          requests::AheadLimits::for_images(),
          requests::AheadLimits::for_recordings()};
}

void log_text(const std::string& message) { log_event(LogLevel::Warn, kTarget, message); }

// Waits until this thread's stop token asks to stop; false at once when
// nothing can ask it to.
bool wait_for_stop() {
  const std::stop_token stop = current_stop_token();
  if (!stop.stop_possible()) return false;
  std::mutex mutex;
  std::condition_variable_any never_notified;
  std::unique_lock lock(mutex);
  never_notified.wait(lock, stop, [] { return false; });
  return stop.stop_requested();
}

// Stages over images named by their index: the first stage fails for the
// indices in `failing`, and its image holds `bytes`;
// the second stage doubles the index. Both log as they go; the report logs and
// keeps what it is given and ends the batch after `last_reported`.
class StandInBatch {
 public:
  explicit StandInBatch(requests::AheadLimits limits) : limits_(limits) {}

  std::set<std::size_t> failing;
  std::optional<std::size_t> last_reported;
  std::size_t bytes = 0;

  Result<Decoded> first_stage(std::size_t index, requests::AheadHelper helper) {
    // Never more images ahead of the calling thread than one more than the
    // helpers. The image at reports_ended may still be the calling thread's,
    // those after it are ahead: when two images do not fit the budget, none
    // of them holds any (a failed one holds nothing).
    const std::size_t reports_ended = reports_ended_.load();
    EXPECT_GE(reports_ended + limits_.helpers + 1, index) << "the first stage of " << index << " ran too far ahead";
    if (2 * bytes > limits_.byte_budget) {
      for (std::size_t ahead = reports_ended + 1; ahead < index; ++ahead) {
        EXPECT_TRUE(failing.contains(ahead)) << "image " << ahead << " was ahead when " << index << " started";
      }
    }
    log_text("first " + std::to_string(index));
    {
      const std::lock_guard lock(mutex_);
      if (helper) on_helpers_.insert(index);
      first_stages_ended_.insert(index);
    }
    first_stage_ended_.notify_all();
    if (failing.contains(index)) return QuorvelEngineError::message("no image " + std::to_string(index));
    return Decoded{index, bytes};
  }

  Result<std::size_t> second_stage(const Decoded& image) {
    const std::size_t decoded = image.index;
    // When the helpers run the first stages, the next one ends (and logs)
    // before this stage logs: the order that shows whether its events were
    // held until the calling thread reached that image.
    if (decoded + 1 < count_) {
      std::unique_lock lock(mutex_);
      if (on_helpers_.contains(decoded)) {
        first_stage_ended_.wait(lock, [&] { return first_stages_ended_.contains(decoded + 1); });
      }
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
        count, [&](std::size_t index, requests::AheadHelper helper) { return first_stage(index, helper); },
        [&](const Decoded& image) { return second_stage(image); },
        [&](std::size_t index, Result<std::size_t> outcome) { return report(index, std::move(outcome)); }, limits_);
  }

  const std::vector<std::string>& reports() const { return reports_; }

 private:
  requests::AheadLimits limits_;
  std::size_t count_ = 0;
  std::mutex mutex_;
  std::condition_variable first_stage_ended_;
  std::set<std::size_t> first_stages_ended_;  // guarded by mutex_
  std::set<std::size_t> on_helpers_;          // guarded by mutex_: first stages a helper ran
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
  for (const requests::AheadLimits& limits : helper_counts()) {
    for (const Case& test : cases) {
      SCOPED_TRACE(std::to_string(test.count) + " images, " + std::to_string(limits.helpers) + " helpers");
      const ScopedLogCapture capture;
      StandInBatch batch(limits);
      batch.failing = test.failing;
      batch.run(test.count);
      EXPECT_EQ(batch.reports(), test.reports);
      EXPECT_EQ(capture.events(), sequential_events(test.count, test.failing));
    }
  }
}

TEST(DecodeAheadTest, ImagesLargerThanHalfTheBudgetGoAheadOneAtATime) {
  for (const std::size_t bytes : {std::size_t{100}, std::size_t{400}}) {
    SCOPED_TRACE(bytes);
    const ScopedLogCapture capture;
    StandInBatch batch({4, 500, 2});
    batch.bytes = bytes;
    batch.failing = {3};
    batch.run(8);
    EXPECT_EQ(batch.reports(), (std::vector<std::string>{"0", "2", "4", "no image 3", "8", "10", "12", "14"}));
    EXPECT_EQ(capture.events(), sequential_events(8, {3}));
  }
}

TEST(DecodeAheadTest, AReportThatEndsTheBatchLeavesNothingOfTheImageAfterIt) {
  for (const std::size_t last : {std::size_t{0}, std::size_t{2}, std::size_t{4}}) {
    SCOPED_TRACE(last);
    const ScopedLogCapture capture;
    StandInBatch batch(requests::AheadLimits::for_images());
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
  std::vector<std::string> reports;
  const auto first_stage = [&](std::size_t index, requests::AheadHelper) -> Result<Decoded> {
    log_text("first " + std::to_string(index));
    if (index == 2) throw std::runtime_error("thrown by 2");
    return Decoded{index};
  };
  const auto report = [&](std::size_t index, Result<std::size_t> outcome) {
    log_text("report " + std::to_string(index));
    reports.push_back(std::to_string(*outcome));
    return true;
  };
  try {
    requests::run_decode_ahead(
        4, first_stage, [](const Decoded& decoded) -> Result<std::size_t> { return decoded.index; }, report,
        requests::AheadLimits::for_images());
    ADD_FAILURE() << "the exception of the first stage of image 2 was not rethrown";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()), "thrown by 2");
  }
  EXPECT_EQ(reports, (std::vector<std::string>{"0", "1"}));
  EXPECT_EQ(capture.events(), (std::vector<LogEvent>{event("first 0"), event("report 0"), event("first 1"),
                                                     event("report 1"), event("first 2")}));
}

// An allocation that fails in either stage, on a helper or on the calling
// thread, fails that input alone, with the bytes asked for when known; the
// batch goes on.
TEST(DecodeAheadTest, AFailedAllocationFailsItsInputAndTheBatchGoesOn) {
  const requests::AheadLimits sequential{0, requests::kAheadByteBudget, 2};
  const requests::AheadLimits three_helpers{3, requests::kAheadByteBudget, 4};
  for (const requests::AheadLimits& limits : {sequential, three_helpers}) {
    SCOPED_TRACE(limits.helpers == 0 ? "sequential" : "with helpers");
    std::vector<std::string> reports;
    const auto first_stage = [&](std::size_t index, requests::AheadHelper) -> Result<Decoded> {
      if (index == 1) throw std::bad_alloc();
      if (index == 2) return Decoded{sized_vector<char>(std::size_t{1} << 62).size()};
      return Decoded{index};
    };
    const auto second_stage = [](const Decoded& decoded) -> Result<std::size_t> {
      if (decoded.index == 3) throw std::length_error("vector::_M_default_append");
      return decoded.index;
    };
    const auto report = [&](std::size_t, Result<std::size_t> outcome) {
      reports.push_back(outcome ? std::to_string(*outcome) : outcome.error().display());
      return true;
    };
    requests::run_decode_ahead(5, first_stage, second_stage, report, limits);
    EXPECT_EQ(reports,
              (std::vector<std::string>{"0", "out of memory: an unknown number of bytes could not be allocated",
                                        "out of memory: 4611686018427387904 bytes could not be allocated",
                                        "out of memory: an unknown number of bytes could not be allocated", "4"}));
  }
}

// The calling thread waits for image 0, whose first stage a helper runs (it
// waits for the stop), when the calling thread's stop scope asks to stop:
// the wait ends, the batch ends without a report, and the helper's first
// stage sees the batch's stop before the call returns.
TEST(DecodeAheadTest, TheCallingThreadsStopScopeEndsItsWaitForAHelper) {
  ThreadBudget budget(2);
  std::latch zero_in_flight(1);
  std::atomic<bool> zero_on_helper{false};
  std::atomic<bool> zero_stopped{false};
  std::atomic<bool> zero_returned{false};
  const auto first_stage = [&](std::size_t index, requests::AheadHelper helper) -> Result<Decoded> {
    if (index > 0 || !helper) return Decoded{index};
    zero_on_helper = true;
    zero_in_flight.count_down();
    zero_stopped = wait_for_stop();
    zero_returned = true;
    return stopped_error();
  };
  std::vector<std::size_t> reported;
  const auto report = [&](std::size_t index, Result<std::size_t>) {
    reported.push_back(index);
    return true;
  };
  const StopCheck once_zero_is_in_flight = [&] { return zero_in_flight.try_wait(); };
  {
    const StopScope scope(once_zero_is_in_flight, std::chrono::steady_clock::duration::zero());
    requests::run_decode_ahead(
        2, first_stage, [](const Decoded& decoded) -> Result<std::size_t> { return decoded.index; }, report,
        {1, requests::kAheadByteBudget, 2}, budget);
  }
  ASSERT_TRUE(zero_on_helper) << "no helper could be started";
  EXPECT_EQ(reported, std::vector<std::size_t>{});
  EXPECT_TRUE(zero_stopped) << "the first stage in flight did not see the batch's stop";
  EXPECT_TRUE(zero_returned) << "the call returned before the helper's first stage did";
  EXPECT_EQ(budget.available(), 2u) << "the helpers' threads were not given back";
}

// The batch ends while a helper is inside the long first stage of image 1
// (it waits for the stop): the stage sees the batch's stop token and ends,
// and its helper is joined before the call returns.
TEST(DecodeAheadTest, ABatchEndedEarlyStopsTheFirstStageInFlightAndJoinsItsHelper) {
  for (const bool by_exception : {false, true}) {
    SCOPED_TRACE(by_exception ? "the second stage of image 0 throws" : "the report of image 0 ends the batch");
    ThreadBudget budget(2);
    std::latch one_in_flight(1);
    std::atomic<bool> zero_on_helper{false};
    std::atomic<bool> one_stopped{false};
    std::atomic<bool> one_returned{false};
    const auto first_stage = [&](std::size_t index, requests::AheadHelper helper) -> Result<Decoded> {
      log_text("first " + std::to_string(index));
      if (index == 0) zero_on_helper = helper.has_value();
      if (index == 1) {
        one_in_flight.count_down();
        one_stopped = wait_for_stop();
        one_returned = true;
        return stopped_error();
      }
      return Decoded{index};
    };
    // The batch ends only once image 1 is in flight, if a helper runs it.
    const auto end_with_one_in_flight = [&] {
      if (zero_on_helper) one_in_flight.wait();
    };
    const auto second_stage = [&](const Decoded& decoded) -> Result<std::size_t> {
      if (by_exception) {
        end_with_one_in_flight();
        throw std::runtime_error("second stage of 0");
      }
      return decoded.index;
    };
    const auto report = [&](std::size_t, Result<std::size_t>) {
      end_with_one_in_flight();
      return false;
    };
    const ScopedLogCapture capture;
    if (by_exception) {
      EXPECT_THROW(
          requests::run_decode_ahead(3, first_stage, second_stage, report, {2, requests::kAheadByteBudget, 2}, budget),
          std::runtime_error);
    } else {
      requests::run_decode_ahead(3, first_stage, second_stage, report, {2, requests::kAheadByteBudget, 2}, budget);
    }
    ASSERT_TRUE(zero_on_helper) << "no helper could be started";
    EXPECT_TRUE(one_stopped) << "the first stage in flight did not see the batch's stop";
    EXPECT_TRUE(one_returned) << "the call returned before the helper's first stage did";
    EXPECT_EQ(budget.available(), 2u) << "the helpers' threads were not given back";
    EXPECT_EQ(capture.events(), std::vector<LogEvent>{event("first 0")});
  }
}

TEST(DecodeAheadTest, FirstStagesRunOnTheHelpersEachNamingItselfOnlyWhenThereIsMoreThanOneImage) {
  struct Case {
    std::size_t count;
    std::size_t helpers;
  };
  for (const Case& test : {Case{1, 4}, Case{2, 4}, Case{7, 1}, Case{7, 3}, Case{12, 16}}) {
    SCOPED_TRACE(std::to_string(test.count) + " images, " + std::to_string(test.helpers) + " helpers");
    ThreadBudget budget(test.helpers);
    const std::thread::id caller = std::this_thread::get_id();
    std::mutex mutex;
    std::vector<std::thread::id> first_stage_threads(test.count);
    std::map<std::size_t, std::set<std::thread::id>> threads_of_helper;
    std::vector<std::thread::id> second_stage_threads;
    requests::run_decode_ahead(
        test.count,
        [&](std::size_t index, requests::AheadHelper helper) -> Result<Decoded> {
          const std::lock_guard lock(mutex);
          first_stage_threads[index] = std::this_thread::get_id();
          if (helper) {
            threads_of_helper[*helper].insert(std::this_thread::get_id());
          } else {
            EXPECT_EQ(std::this_thread::get_id(), caller) << "a helper's stage named no helper";
          }
          return Decoded{index};
        },
        [&](const Decoded& decoded) -> Result<std::size_t> {
          second_stage_threads.push_back(std::this_thread::get_id());
          return decoded.index;
        },
        [](std::size_t, Result<std::size_t>) { return true; }, {test.helpers, requests::kAheadByteBudget, 4}, budget);
    EXPECT_EQ(second_stage_threads, std::vector<std::thread::id>(test.count, caller));
    if (test.count == 1) {
      EXPECT_EQ(first_stage_threads.front(), caller);
      EXPECT_TRUE(threads_of_helper.empty());
      continue;
    }
    // Each helper is one thread, not the caller, and names itself by a number
    // below the helper count: the entry of the decoder pool it lends.
    std::set<std::thread::id> helper_threads;
    for (const auto& [helper, threads] : threads_of_helper) {
      EXPECT_LT(helper, std::min(test.count, test.helpers));
      EXPECT_EQ(threads.size(), 1u) << "helper " << helper;
      helper_threads.insert(threads.begin(), threads.end());
    }
    EXPECT_EQ(helper_threads.size(), threads_of_helper.size());
    EXPECT_FALSE(helper_threads.contains(caller));
    EXPECT_EQ(std::set<std::thread::id>(first_stage_threads.begin(), first_stage_threads.end()), helper_threads);
  }
}

// The helpers hold their threads of the budget for the batch, and parallel
// work inside a first stage takes only what they leave: beside the calling
// thread, the process holds no more threads than the budget. Image 1's first
// stage measures once the calling thread has reached image 0, when every
// helper the batch starts first has been started, with the threads of its own
// parallel work held alive.
TEST(DecodeAheadTest, ParallelWorkInAFirstStageSharesTheBudgetWithTheHelpers) {
  for (const std::size_t budget_threads : {std::size_t{1}, std::size_t{3}}) {
    SCOPED_TRACE(std::to_string(budget_threads) + " threads in the budget");
    ThreadBudget budget(budget_threads);
    const std::size_t before = threads_alive();
    std::latch caller_at_zero(1);
    std::size_t alive = 0;
    const auto first_stage = [&](std::size_t index, requests::AheadHelper) -> Result<Decoded> {
      if (index != 1) return Decoded{index};
      caller_at_zero.wait();
      const std::thread::id stage_thread = std::this_thread::get_id();
      std::latch measured(1);
      run_on_threads(
          8,
          [&] {
            if (std::this_thread::get_id() == stage_thread) {
              alive = threads_alive();
              measured.count_down();
            } else {
              measured.wait();
            }
          },
          budget);
      return Decoded{index};
    };
    const auto second_stage = [&](const Decoded& decoded) -> Result<std::size_t> {
      if (decoded.index == 0) caller_at_zero.count_down();
      return decoded.index;
    };
    requests::run_decode_ahead(
        6, first_stage, second_stage, [](std::size_t, Result<std::size_t>) { return true; },
        {8, requests::kAheadByteBudget, 8}, budget);
    EXPECT_GT(alive, before) << "the first stage of image 1 did not measure";
    EXPECT_LE(alive, before + budget_threads);
    EXPECT_EQ(budget.available(), budget_threads);
  }
}

// The byte budget counts what a finished input holds while it waits, and for
// a first stage still running the most any input held while its stage ran.
// Here each input peaks at 400 bytes while its stage runs and then holds 10,
// within a budget of 500: one stage runs at a time, and the finished ones
// wait beside it.
TEST(DecodeAheadTest, WaitingInputsCountWhatTheyHoldAndRunningStagesTheirPeak) {
  requests::AheadAdmission admission(6, {4, 500, 4});
  const auto claim = [&]() -> std::optional<std::size_t> {
    if (!admission.may_start()) return std::nullopt;
    return admission.start();
  };
  struct Step {
    std::optional<std::size_t> claimed;  // what a claim gives before the stage ends
    bool stage_ends = false;             // whether a stage then ends, peaking at 400 and holding 10
  };
  // clang-format off
  const Step steps[] = {
      {0, true},             // nothing measured yet: any input may start
      {1, false},            // 10 held + 400 running
      {std::nullopt, true},  // 10 held + 2 × 400 running would exceed 500
      {2, true},             // 20 held + 400 running
      {3, true},             // 30 held + 400 running
      {std::nullopt, false},  // four ahead: the window is full
  };
  // clang-format on
  for (const Step& step : steps) {
    EXPECT_EQ(claim(), step.claimed);
    if (step.stage_ends) admission.end_stage({}, 400, 10);
  }
  // Taking image 0 makes room for image 4.
  admission.take(10);
  EXPECT_EQ(claim(), std::optional<std::size_t>(4));
}

TEST(DecodeAheadTest, TheWindowFollowsTheMeasuredCostsOfBothStages) {
  struct Case {
    std::optional<double> first_stage_s;
    std::optional<double> calling_thread_s;
    std::size_t helpers;
    std::size_t first_window;
    std::size_t window;
  };
  // clang-format off
  const Case cases[] = {
      // Before both are measured: the first window, within one more than the helpers.
      {std::nullopt, std::nullopt, 8, 4, 4},
      {0.150,        std::nullopt, 8, 2, 2},
      {std::nullopt, 0.004,        8, 4, 4},
      {std::nullopt, std::nullopt, 2, 4, 3},
      {std::nullopt, std::nullopt, 1, 4, 2},
      // Then the measured costs decide, whatever the first window.
      {0.002,        0.003,        8, 4, 2},   // small photos: the run is the longest step
      {0.003,        0.003,        8, 4, 2},
      {0.0031,       0.003,        8, 2, 3},
      {0.0088,       0.003,        8, 2, 4},
      {0.150,        0.004,        8, 2, 9},   // 18 MP: decode bound, every helper at work and one waiting
      {0.150,        0.004,        3, 4, 4},
      {0.150,        0.004,        1, 4, 2},
      {0.150,        0.0,          8, 4, 9},
      {0.0,          0.003,        1, 4, 2},
  };
  // clang-format on
  for (const Case& test : cases) {
    const requests::AheadLimits limits{test.helpers, requests::kAheadByteBudget, test.first_window};
    EXPECT_EQ(requests::ahead_window(test.first_stage_s, test.calling_thread_s, limits), test.window)
        << test.first_stage_s.value_or(-1) << " s first stage, " << test.calling_thread_s.value_or(-1)
        << " s on the calling thread, " << test.helpers << " helpers, " << test.first_window << " first";
  }
}

}  // namespace
}  // namespace quorvel::testing
