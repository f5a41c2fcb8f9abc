#include "quorvel/audio/cached_spectrogram/member_schedule.h"

#include <cmath>
#include <string>

#include "quorvel/types/float_text.h"

namespace quorvel::audio {

Result<std::vector<float>> member_start_times(bool lead_window, float duration_s, float offset_s,
                                              float window_duration_s) {
  if (!std::isfinite(duration_s) || !std::isfinite(offset_s) || !std::isfinite(window_duration_s) ||
      window_duration_s <= 0.0f || offset_s < 0.0f || duration_s < 0.0f) {
    return QuorvelEngineError::invalid_audio_ensemble_manifest(
        "member schedule values must be finite with non-negative duration/offset and positive window duration");
  }
  std::vector<float> starts;
  if (window_duration_s >= duration_s - offset_s) {
    starts.push_back(offset_s);
  } else {
    // The last window may start up to one second before the end and run past it.
    const float last_start = duration_s - 1.0f;
    for (float start = offset_s; start <= last_start;) {
      starts.push_back(start);
      const float next = start + window_duration_s;
      // A step below half an ulp of the start time would repeat it forever.
      if (next == start) {
        return QuorvelEngineError::audio_preprocess("member window schedule stalls at " + display_float(start) +
                                                    "s: a step of " + display_float(window_duration_s) +
                                                    "s no longer advances the start time");
      }
      start = next;
    }
  }
  if (lead_window && offset_s < window_duration_s) starts.insert(starts.begin(), offset_s - window_duration_s);
  return starts;
}

}  // namespace quorvel::audio
