// Decibel conversion of mel power values and the fill of bands above a
// low-rate recording's bandwidth.
#pragma once

#include <cstdint>
#include <span>

#include "quorvel/audio/audio_preprocess_config.h"
#include "quorvel/types/result.h"

namespace quorvel::audio {

// In place: 10 log10(max(x, 1e-10)) (NaN counts as 1e-10), then every value
// raised to at least (largest value - top_db). An empty list is left alone.
// Asks the stop scope between blocks: stopped_error() leaves the values part
// converted.
Result<void> power_to_db(std::span<float> values, float top_db);

// In place over n_mels x n_frames decibel values: bands whose reference
// frequency lies above source_rate / 2 - 2500 Hz take the k-th smallest value
// of the other bands (k = ceil(t x 0.1) of their t values, at least 1), then
// everything is clamped to [-top_db, 20]. When no band or every band is high,
// nothing changes. Preconditions: the sizes match; no value is NaN. Asks the
// stop scope between bands and blocks, like power_to_db.
Result<void> apply_fill_highfreq(std::span<float> mel, std::size_t n_mels, std::size_t n_frames,
                                 std::uint32_t source_sample_rate, const AudioPreprocessConfig& config);

}  // namespace quorvel::audio
