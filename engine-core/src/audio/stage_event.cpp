/*
 * Logs one finished stage at info level, with its name and duration in nanoseconds placed ahead of
 * the caller's own fields.
 */
#include "quorvel/audio/stage_event.h"

#include <string>

namespace quorvel::audio {

void log_stage(std::string_view target, std::string_view stage, std::chrono::nanoseconds elapsed,
               std::vector<LogField> fields) {
  // Leaves before any string is built when the target's info level is off.
  if (!log_enabled(LogLevel::Info, target)) return;
  std::vector<LogField> all{{"stage", std::string(stage)}, {"duration_ns", std::to_string(elapsed.count())}};
  all.insert(all.end(), std::make_move_iterator(fields.begin()), std::make_move_iterator(fields.end()));
  log_event(LogLevel::Info, target, std::string(stage), std::move(all));
}

}  // namespace quorvel::audio
