// The stage timing events of the mel-spectrogram classifier, on the target
// "quorvel_engine::models::audio".
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "quorvel/audio/stage_event.h"
#include "quorvel/types/logging.h"

namespace quorvel::audio_model {

inline constexpr std::string_view kStageTarget = "quorvel_engine::models::audio";

inline LogField count_field(std::string key, std::uint64_t value) { return {std::move(key), std::to_string(value)}; }

inline bool stages_wanted() { return log_enabled(LogLevel::Info, kStageTarget); }

// Stage timings held back until the workspace lock is released (declare it
// before the lock): the log bridge takes the interpreter lock, which must
// never be waited for under the workspace lock. Sent in order, on every path;
// built only when INFO events of the target are wanted.
class PendingStages {
 public:
  PendingStages() = default;
  PendingStages(const PendingStages&) = delete;
  PendingStages& operator=(const PendingStages&) = delete;
  ~PendingStages() {
    for (Stage& stage : stages_) audio::log_stage(kStageTarget, stage.name, stage.elapsed, std::move(stage.fields));
  }

  // `fields()` gives the stage's own fields.
  template <class MakeFields>
  void add(std::string_view name, const audio::StageClock& clock, MakeFields fields) {
    if (wanted_) stages_.push_back({name, clock.elapsed(), fields()});
  }

 private:
  struct Stage {
    std::string_view name;
    std::chrono::nanoseconds elapsed;
    std::vector<LogField> fields;
  };
  bool wanted_ = stages_wanted();
  std::vector<Stage> stages_;
};

}  // namespace quorvel::audio_model
