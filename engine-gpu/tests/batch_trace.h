// Comparing a batch road with its request called one input after the other:
// what each reported, in order, and every log event of the run.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "quorvel/gpu/requests/ahead_limits.h"
#include "quorvel/types/logging.h"
#include "quorvel/types/result.h"

namespace quorvel::testing {

// A batch road's limits on one helper, and `machine` itself: as many as the machine gives.
inline std::vector<requests::AheadLimits> helper_counts(const requests::AheadLimits& machine) {
  return {{1, machine.byte_budget, machine.first_window}, machine};
}

inline std::string helpers_text(const requests::AheadLimits& limits) {
  return std::to_string(limits.helpers) + " helpers";
}

// One reported outcome, its processing time left out (it is measured anew on every run).
template <class Output>
struct Outcome {
  std::optional<Output> value;
  std::optional<QuorvelEngineError> error;

  explicit Outcome(Result<Output> outcome) {
    if (!outcome) {
      error = std::move(outcome).error();
      return;
    }
    value = std::move(outcome).value();
    value->processing_time_ms = 0;
  }
  friend bool operator==(const Outcome&, const Outcome&) = default;
};

// What a batch left: its outcomes in the order they were reported and every
// log event, a report among them, with the stage times the events carry blanked.
template <class Output>
struct BatchTrace {
  std::vector<Outcome<Output>> outcomes;
  std::vector<LogEvent> events;
};

// The detector's stage trace ("t_<stage>_us") and the audio stage events
// ("duration_ns") carry times measured anew on every run.
inline std::vector<LogEvent> without_stage_times(std::vector<LogEvent> events) {
  for (LogEvent& event : events) {
    for (LogField& field : event.fields) {
      const bool image_stage = field.key.starts_with("t_") && field.key.ends_with("_us");
      if (image_stage || field.key == "duration_ns") field.value.clear();
    }
  }
  return events;
}

// The report of both roads: logs, keeps the outcome, ends after `last`.
template <class Output>
bool report_into(BatchTrace<Output>& trace, std::optional<std::size_t> last, std::size_t index,
                 Result<Output> outcome) {
  log_event(LogLevel::Warn, "quorvel_engine::test", "reported " + std::to_string(index));
  trace.outcomes.emplace_back(std::move(outcome));
  return last != index;
}

// The batch road: `each(report)`.
template <class Output>
BatchTrace<Output> batch_road(const std::function<void(const std::function<bool(std::size_t, Result<Output>)>&)>& each,
                              std::optional<std::size_t> last) {
  BatchTrace<Output> trace;
  const ScopedLogCapture capture;
  each([&](std::size_t index, Result<Output> outcome) { return report_into(trace, last, index, std::move(outcome)); });
  trace.events = without_stage_times(capture.events());
  return trace;
}

// The sequential road: `one(input)` for one input after the other.
template <class Output, class Input, class One>
BatchTrace<Output> one_after_another(const One& one, const std::vector<Input>& inputs,
                                     std::optional<std::size_t> last) {
  BatchTrace<Output> trace;
  const ScopedLogCapture capture;
  for (std::size_t index = 0; index < inputs.size(); ++index) {
    if (!report_into(trace, last, index, one(inputs[index]))) break;
  }
  trace.events = without_stage_times(capture.events());
  return trace;
}

template <class Output>
void expect_same_batch(const BatchTrace<Output>& batch, const BatchTrace<Output>& sequential, std::size_t reported) {
  ASSERT_EQ(sequential.outcomes.size(), reported);
  EXPECT_TRUE(batch.outcomes == sequential.outcomes);
  EXPECT_EQ(batch.events, sequential.events);
}

}  // namespace quorvel::testing
