// The bounds one segment of a sliding-window audio model is held to: its
// samples, and for a spectrogram its frames × the larger of its FFT bins and
// its rows. The manifest's segment_duration_s and a request's override of it
// are held to the same bounds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "quorvel/types/manifest/preprocess_method.h"

namespace quorvel::size_bounds {

// What an audio front-end makes of one segment: its sample rate and, for a
// spectrogram, its FFT size, hop and frequency rows.
struct SegmentFrontEnd {
  std::uint64_t sample_rate = 0;
  std::uint64_t n_fft = 0;  // 0 for raw audio
  std::uint64_t hop_length = 1;
  std::uint64_t rows = 0;
};

// The segment front-end of an audio preprocessing; nothing for images.
std::optional<SegmentFrontEnd> segment_front_end(const PreprocessMethod& preprocessing);

// "{key} ({value}) must be <= {bound}" for the first segment bound a segment
// of `segment_duration_s` passes; nothing when it stays within them.
std::optional<std::string> segment_size_refusal(const SegmentFrontEnd& front_end, float segment_duration_s);

// The refusal of a request's segment_duration_s: "segment_duration_s
// ({value}) is too long for this model: {segment_size_refusal}".
std::optional<std::string> segment_override_refusal(const SegmentFrontEnd& front_end, float segment_duration_s);

}  // namespace quorvel::size_bounds
