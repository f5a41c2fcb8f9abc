// One channel converted from its rate to another as its samples come, a
// block at a time, so that a recording is never held at both rates: the
// decoded blocks of a file go in, only the converted channel is kept. Each
// converted sample is bit for bit the one of the whole channel converted at
// once (integer_ratio_resample.h, fft_resampler.h).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "quorvel/audio/fft_resampler.h"
#include "quorvel/types/result.h"

namespace quorvel::audio {

class MonoConversion {
 public:
  // The conversion of `samples` samples from `source` to `target` Hz:
  // unchanged at equal rates, block means or linear interpolation for
  // whole-number factors, the FFT resampler otherwise. Fails with the "Failed
  // to resample audio: {}" kind as the FFT resampler's chunk plan does; the
  // length is left to the caller to bound (check_recording_size).
  // Preconditions: both rates > 0.
  static Result<MonoConversion> between(std::uint64_t samples, std::uint32_t source, std::uint32_t target);
  // Block means of `factor` samples (>= 1).
  static MonoConversion block_means(std::uint64_t samples, std::uint64_t factor);
  // Linear interpolation by `factor` (>= 1).
  static MonoConversion linear_steps(std::uint64_t samples, std::uint64_t factor);
  // The FFT resampler, failing as its chunk plan does.
  static Result<MonoConversion> fft(std::uint64_t samples, std::uint32_t source, std::uint32_t target);

  // The converted length (saturated at 2^64 - 1).
  std::uint64_t length() const { return length_; }

  // Converts the next samples of the channel, in order, in all the planned
  // count. The converted samples are reserved at the first call and added a
  // checked block at a time, each after an ask of the thread's stop scope:
  // fails with stopped_error() once it asks to stop (stop_scope.h).
  Result<void> add(std::span<const float> samples);

  // The converted channel, once every planned sample was added.
  std::vector<float> finish() &&;

 private:
  enum class Path : std::uint8_t { Unchanged, BlockMeans, LinearSteps, Fft };

  MonoConversion(Path path, std::uint64_t factor, std::uint64_t length)
      : path_(path), factor_(factor), length_(length) {}

  // Asks the stop scope once `kItemsPerStopCheck` units of work were done
  // since the last ask; `units` more are about to be done.
  Result<void> ask_before(std::uint64_t units);

  void add_block_means(std::span<const float> samples);
  void add_linear_steps(float sample);
  Result<void> add_fft(std::span<const float> samples);

  Path path_;
  std::uint64_t factor_;
  std::uint64_t length_;
  bool started_ = false;
  std::uint64_t units_since_ask_ = 0;
  std::vector<float> output_;
  // Block means: the sum of the block so far, and its samples.
  float block_sum_ = 0.0f;
  std::uint64_t block_samples_ = 0;
  // Linear interpolation: the sample before the next one.
  std::optional<float> previous_;
  // FFT: the plan, the resampler (absent when nothing is kept) and the
  // samples of the chunk being filled.
  std::optional<FftChunkPlan> plan_;
  std::pair<std::uint32_t, std::uint32_t> fft_rates_{};
  std::optional<FftResampler> resampler_;
  std::vector<float> pending_;
  std::uint64_t chunks_done_ = 0;
};

}  // namespace quorvel::audio
