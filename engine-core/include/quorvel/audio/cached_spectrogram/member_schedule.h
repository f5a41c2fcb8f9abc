// Where the windows of one ensemble member start in a recording.
#pragma once

#include <vector>

#include "quorvel/types/result.h"

namespace quorvel::audio {

// The start times in seconds of one member's windows over a recording of
// `duration_s`, from `offset_s` in steps of `window_duration_s` while a window
// starts at least one second before the end; with `lead_window` one window
// before the offset too. Fails with "Invalid audio frame ensemble manifest: {}"
// for non-finite, negative or zero-length settings, and with "Audio
// preprocessing error: {}" when the steps stop advancing in single precision.
Result<std::vector<float>> member_start_times(bool lead_window, float duration_s, float offset_s,
                                              float window_duration_s);

}  // namespace quorvel::audio
