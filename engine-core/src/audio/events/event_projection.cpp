/*
 * Fits events into the bounds of a recording: times into 0 to its duration, frequencies into 0 to
 * half the sample rate. All input is checked before the first event is changed, so on an error the
 * events stay as they were.
 */
#include "quorvel/audio/events/event_projection.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "quorvel/types/float_text.h"

namespace quorvel::audio {
namespace {

// NaN passes through both comparisons unchanged, which is why coordinates are checked for
// finiteness first.
float clamp_between(float value, float low, float high) { return std::min(std::max(value, low), high); }

bool has_finite_coordinates(const AudioEvent& event) {
  return std::isfinite(event.start_time_s) && std::isfinite(event.end_time_s) && std::isfinite(event.low_freq_hz) &&
         std::isfinite(event.high_freq_hz) && std::isfinite(event.peak_time_s) && std::isfinite(event.peak_freq_hz);
}

}  // namespace

Result<void> project_events_to_recording(std::vector<AudioEvent>& events, std::uint32_t sample_rate, float duration_s) {
  if (!std::isfinite(duration_s) || duration_s < 0.0f || sample_rate == 0) {
    return QuorvelEngineError::audio_preprocess(
        "audio event recording bounds require a finite non-negative duration and positive sample rate, got " +
        display_float(duration_s) + "s at " + std::to_string(sample_rate) + "Hz");
  }
  const auto offending = std::find_if_not(events.begin(), events.end(), has_finite_coordinates);
  if (offending != events.end()) {
    return QuorvelEngineError::ort("audio event " + std::to_string(offending - events.begin()) +
                                   " has non-finite recording coordinates");
  }
  const float nyquist = static_cast<float>(sample_rate) * 0.5f;
  for (AudioEvent& event : events) {
    // The peak is clamped first because it then bounds the other two, which keeps start <= peak <=
    // end. In a 10 s recording, start 9.5, peak 10.4 and end 11 become 9.5, 10 and 10. The
    // frequencies below follow the same order.
    event.peak_time_s = clamp_between(event.peak_time_s, 0.0f, duration_s);
    event.start_time_s = clamp_between(event.start_time_s, 0.0f, event.peak_time_s);
    event.end_time_s = clamp_between(event.end_time_s, event.peak_time_s, duration_s);
    event.peak_freq_hz = clamp_between(event.peak_freq_hz, 0.0f, nyquist);
    event.low_freq_hz = clamp_between(event.low_freq_hz, 0.0f, event.peak_freq_hz);
    event.high_freq_hz = clamp_between(event.high_freq_hz, event.peak_freq_hz, nyquist);
  }
  return ok();
}

}  // namespace quorvel::audio
