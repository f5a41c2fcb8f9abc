// Stage timings of the audio front-ends: INFO events carrying `stage`, the
// elapsed `duration_ns` and the stage's own fields.
#pragma once

#include <chrono>
#include <string_view>
#include <vector>

#include "quorvel/types/logging.h"

namespace quorvel::audio {

// Measures one stage from construction, or the sum of several spans.
class StageClock {
 public:
  StageClock() : started_(std::chrono::steady_clock::now()) {}

  std::chrono::nanoseconds elapsed() const { return std::chrono::steady_clock::now() - started_; }

 private:
  std::chrono::steady_clock::time_point started_;
};

// Logs at INFO on `target` the fields stage, duration_ns, then `fields`;
// nothing when INFO is not wanted there.
void log_stage(std::string_view target, std::string_view stage, std::chrono::nanoseconds elapsed,
               std::vector<LogField> fields = {});

}  // namespace quorvel::audio
