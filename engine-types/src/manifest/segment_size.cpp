/*
 * Works out how large one audio segment gets and refuses durations that pass the bounds.
 * segment_front_end reduces the preprocessing settings to the few numbers needed,
 * segment_size_refusal does the arithmetic, and segment_override_refusal puts the offending
 * duration in front of its message.
 */
#include "quorvel/types/manifest/segment_size.h"

#include <algorithm>
#include <variant>

#include "quorvel/types/float_text.h"
#include "quorvel/types/manifest/size_bounds.h"
#include "quorvel/types/saturating.h"

namespace quorvel::size_bounds {

std::optional<SegmentFrontEnd> segment_front_end(const PreprocessMethod& preprocessing) {
  if (const auto* mel = std::get_if<preprocess::MelSpectrogram>(&preprocessing.settings)) {
    return SegmentFrontEnd{mel->sample_rate, mel->n_fft, mel->hop_length, mel->n_mels};
  }
  if (const auto* pcen = std::get_if<preprocess::PcenSpectrogram>(&preprocessing.settings)) {
    return SegmentFrontEnd{pcen->config.sample_rate, pcen->config.n_fft, pcen->config.hop_length,
                           pcen->config.spec_height};
  }
  if (const auto* audio = std::get_if<preprocess::RawAudio>(&preprocessing.settings)) {
    return SegmentFrontEnd{.sample_rate = audio->sample_rate};
  }
  // Other methods have no audio segment to measure; nullopt is not a refusal.
  return std::nullopt;
}

std::optional<std::string> segment_size_refusal(const SegmentFrontEnd& front_end, float segment_duration_s) {
  const auto samples = saturating_cast<std::uint64_t>(static_cast<double>(front_end.sample_rate) *
                                                      static_cast<double>(segment_duration_s));
  // A segment shorter than n_fft has no frame, and testing that first stops the unsigned
  // subtraction from wrapping. With 160000 samples, n_fft 1024 and hop_length 320, 158976 / 320
  // rounds down to 496, plus 1 gives 497 frames. hop_length must not be 0 when the division is
  // reached.
  const std::uint64_t frames = samples < front_end.n_fft ? 0 : (samples - front_end.n_fft) / front_end.hop_length + 1;
  const std::uint64_t values_per_frame = std::max(front_end.n_fft / 2 + 1, front_end.rows);
  // The product saturates so that a huge one cannot wrap to a small number and pass the bound.
  return first_exceeded({
      {"segment_duration_s × sample_rate", samples, kSegmentSamples},
      {"one segment's spectrogram frames × the larger of n_fft / 2 + 1 and its rows",
       saturating_multiply(frames, values_per_frame), kSpectrogramValues},
  });
}

std::optional<std::string> segment_override_refusal(const SegmentFrontEnd& front_end, float segment_duration_s) {
  std::optional<std::string> refusal = segment_size_refusal(front_end, segment_duration_s);
  if (!refusal) return std::nullopt;
  return "segment_duration_s (" + display_float(segment_duration_s) + ") is too long for this model: " + *refusal;
}

}  // namespace quorvel::size_bounds
