// A windowed-sinc resampler with a fixed input chunk of 1024 frames: 512 taps,
// cutoff 0.95 of the Nyquist frequency (times the ratio when downsampling),
// the sinc tabulated at 256 positions per input sample interval with cubic
// interpolation between them, and a squared Blackman-Harris window.
//
// Output sample j is the input interpolated at position j * S / T - 256 (in
// input samples, exact rational arithmetic): the filter is centred 256 input
// samples behind the newest sample it reads, so the output lags the input by
// 256 input frames. The lag is kept; samples before the recording count as 0.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "quorvel/types/result.h"

namespace quorvel::audio {

class SincResampler {
 public:
  static constexpr std::size_t kChunkFrames = 1024;

  // Fails with the "Failed to resample audio: {}" kind when a rate is 0.
  static Result<SincResampler> create(std::uint32_t input_rate, std::uint32_t output_rate);

  // Processes up to kChunkFrames input frames, padding a partial chunk with
  // zeros, and appends every output sample the input received so far allows.
  // An empty chunk flushes a chunk of zeros.
  void process_partial(std::span<const float> chunk, std::vector<float>& output);

  // How many samples `chunks` calls of process_partial produce in all.
  std::optional<std::uint64_t> output_after(std::uint64_t chunks) const;

 private:
  SincResampler(std::uint64_t input_step, std::uint64_t output_step, std::vector<float> taps);

  float interpolate(std::int64_t first_tap, std::uint64_t remainder) const;

  std::uint64_t input_step_;    // S / gcd(S, T)
  std::uint64_t output_step_;   // T / gcd(S, T)
  std::vector<float> taps_;     // per tap, the sub-filters of every table position
  std::vector<float> history_;  // input from absolute index history_start_ on
  std::int64_t history_start_;
  std::int64_t received_ = 0;
  // Next output's position j * S / T as a whole part and a remainder over T / g.
  std::int64_t position_ = 0;
  std::uint64_t remainder_ = 0;
};

// Converts one channel: full chunks, then the remaining samples as a partial
// chunk, then one empty flush; keeps the first round(n * T / S) samples
// (double precision, halves away from zero). An empty channel stays empty.
// Fails with the "Failed to resample audio: {}" kind when a rate is 0, when
// the output would exceed kMaxResampledSamples, or with "sinc resampler
// produced {} samples, expected at least {}" when the output falls short.
Result<std::vector<float>> resample_sinc(std::span<const float> channel, std::uint32_t input_rate,
                                         std::uint32_t output_rate);

}  // namespace quorvel::audio
