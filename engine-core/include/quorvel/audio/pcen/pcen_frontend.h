// The host front-end of time-frequency event detectors: a recording is cut
// into whole clips on an exact grid in its own rate, each clip resampled on
// its own to the model's rate and turned into one model input (centred STFT
// magnitude cropped to [fmin, fmax), PCEN, row-mean subtraction floored at
// zero, half-pixel bilinear resize to spec_height × model_time_frames).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "quorvel/audio/fft.h"
#include "quorvel/audio/pcen/clip_grid.h"
#include "quorvel/audio/pcen/poly_resampler.h"
#include "quorvel/audio/resampler_cache.h"
#include "quorvel/types/inputs.h"
#include "quorvel/types/manifest/preprocess_method.h"
#include "quorvel/types/result.h"

namespace quorvel::audio {

struct PreparedAudio {
  std::vector<float> samples;     // one channel at the recording's own rate
  std::uint32_t sample_rate = 0;  // the model's rate
  std::uint32_t source_sample_rate = 0;
  float duration_s = 0;  // f32(samples) / f32(source rate)
};

// Built once per loaded event detector and shared read-only by every thread;
// each call works on buffers of its own.
class PcenFrontend {
 public:
  // Fails with "Audio preprocessing error: {}" when the clip is shorter than
  // n_fft, fmin or fmax maps to no valid positive bin, the crop is empty or
  // beyond the spectrum, hop_length is 0, or the clip's frame count does not
  // resize to model_time_frames.
  static Result<PcenFrontend> create(const PcenSpectrogramConfig& config, std::uint64_t clip_samples);

  // The recording decoded to mono at its own rate. Fails with the decoder's
  // errors, or "Model '{}' rejects {:.3}s audio; …" above max_input_duration_s.
  Result<PreparedAudio> prepare_audio(const AudioInput& input, std::string_view model_id) const;

  Result<std::uint64_t> complete_source_clip_count(std::uint64_t source_samples, std::uint32_t source_rate) const {
    return grid_.complete_source_clip_count(source_samples, source_rate);
  }
  Result<float> analyzed_source_duration_s(std::uint64_t clips, std::uint32_t source_rate,
                                           float decoded_duration_s) const {
    return grid_.analyzed_source_duration_s(clips, source_rate, decoded_duration_s);
  }
  Result<std::pair<std::uint64_t, std::uint64_t>> source_clip_range(std::uint64_t clip,
                                                                    std::uint32_t source_rate) const {
    return grid_.source_clip_range(clip, source_rate);
  }

  // Exactly clip_samples samples at the model rate from the source samples of
  // clip `clip`, resampled without its neighbours, zero-padded or cut at the
  // end. Fails with "Audio preprocessing error: {}" for a slice of another
  // length, or "Failed to resample audio: {}".
  Result<std::vector<float>> prepare_source_clip(std::span<const float> clip_source_samples, std::uint32_t source_rate,
                                                 std::uint64_t clip) const;

  // The model input of one clip of exactly clip_samples samples:
  // spec_height × model_time_frames values, row-major. Fails with "Audio
  // preprocessing error: {}".
  Result<std::vector<float>> preprocess_clip(std::span<const float> clip) const;

  // The cropped magnitude spectrogram: (hi − lo) rows × frames columns.
  Result<std::vector<float>> stft_crop(std::span<const float> clip) const;

  const std::vector<float>& window() const { return window_; }
  std::uint64_t lo() const { return lo_; }
  std::uint64_t hi() const { return hi_; }
  // STFT frames per clip.
  std::uint64_t frames() const { return clip_samples_ / config_.hop_length + 1; }

 private:
  PcenFrontend(std::vector<float> window, PcenSpectrogramConfig config, RealFft fft, std::uint64_t clip_samples,
               std::uint64_t lo, std::uint64_t hi)
      : window_(std::move(window)),
        config_(std::move(config)),
        fft_(std::move(fft)),
        clip_samples_(clip_samples),
        lo_(lo),
        hi_(hi),
        grid_(clip_samples, config_.sample_rate) {}

  std::vector<float> window_;  // n_fft values, periodic Hann
  PcenSpectrogramConfig config_;
  RealFft fft_;
  std::uint64_t clip_samples_;
  std::uint64_t lo_;
  std::uint64_t hi_;
  PcenClipGrid grid_;
  // Resampling filters by source rate, designed once and shared by every clip.
  std::unique_ptr<ResamplerCache<PolyphaseResampler>> resamplers_ =
      std::make_unique<ResamplerCache<PolyphaseResampler>>(&PolyphaseResampler::design);
};

}  // namespace quorvel::audio
