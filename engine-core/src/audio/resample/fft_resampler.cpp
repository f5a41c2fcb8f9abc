/*
 * Changes the sample rate by filtering in the frequency domain, one fixed-size chunk at a time.
 * The chunk sizes hold whole multiples of the reduced rate ratio, so input and output chunks span
 * the same time exactly. FftResampler::create plans the transforms and the filter from those
 * sizes, and process then carries the tail of each block into the next call, so one instance
 * serves one signal and takes its chunks in order. The planning functions work out the output
 * length with the same chunk sizes before a sample is converted, and resample_fft runs a whole
 * signal through MonoConversion.
 */
#include "quorvel/audio/fft_resampler.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <numeric>
#include <string>

#include "quorvel/audio/mono_conversion.h"
#include "quorvel/audio/resample_limits.h"
#include "quorvel/audio/resampler_window.h"
#include "quorvel/types/saturating.h"

namespace quorvel::audio {
namespace {

constexpr double kCutoffOfNyquist = 0.95;

// Low-pass taps (sum 1) over `taps` input frames with the cutoff as a fraction
// of the input Nyquist frequency.
std::vector<float> low_pass_taps(std::size_t taps, double cutoff) {
  std::vector<double> weights(taps);
  const double centre = (static_cast<double>(taps) - 1.0) / 2.0;
  double sum = 0.0;
  for (std::size_t tap = 0; tap < taps; ++tap) {
    // A single tap sits at the middle of the window, which also avoids dividing 0 by 0.
    const double position = taps == 1 ? 0.5 : static_cast<double>(tap) / static_cast<double>(taps - 1);
    weights[tap] = normalised_sinc(cutoff * (static_cast<double>(tap) - centre)) * blackman_harris_squared(position);
    sum += weights[tap];
  }
  std::vector<float> normalised(taps);
  // Dividing by the sum gives the filter a gain of 1 at frequency 0, so a constant signal keeps
  // its level.
  for (std::size_t tap = 0; tap < taps; ++tap) normalised[tap] = static_cast<float>(weights[tap] / sum);
  return normalised;
}

QuorvelEngineError planning_failure(std::size_t size) {
  return QuorvelEngineError::audio_resample(fft_planning_failure(size));
}

}  // namespace

// Finds the smallest chunk pair in the exact rate ratio whose output holds the requested frames.
// For 44100 to 16000 Hz the divisor is 100 and the steps are 441 and 160; a request of 1024 needs
// ceil(1024 / 160) = 7 steps, so 3087 frames in and 1120 out.
Result<ChunkFrames> chunk_frames(std::uint32_t input_rate, std::uint32_t output_rate,
                                 std::uint32_t requested_chunk_frames) {
  if (input_rate == 0 || output_rate == 0) {
    return QuorvelEngineError::audio_resample("resampler rates must be greater than 0, got " +
                                              std::to_string(input_rate) + " and " + std::to_string(output_rate));
  }
  const std::uint64_t divisor = std::gcd(input_rate, output_rate);
  const std::uint64_t input_step = input_rate / divisor;
  const std::uint64_t output_step = output_rate / divisor;
  const float chunks = std::ceil(static_cast<float>(requested_chunk_frames) / static_cast<float>(output_step));
  // A request of 0 still gets one step, as a chunk of 0 frames would make plan_fft_chunks divide
  // by 0.
  const auto multiple = std::max<std::uint64_t>(1, saturating_cast<std::uint64_t>(chunks));
  // An overflowing product becomes the largest value, so that the limit checks below see a huge
  // chunk and not a small wrapped one.
  const std::uint64_t input_frames = checked_product(multiple, input_step).value_or(UINT64_MAX);
  const std::uint64_t output_frames = checked_product(multiple, output_step).value_or(UINT64_MAX);
  if (auto fits = check_resampler_chunk(input_frames, input_rate, output_rate); !fits) return std::move(fits).error();
  if (auto fits = check_resampler_chunk(output_frames, input_rate, output_rate); !fits) return std::move(fits).error();
  return ChunkFrames{input_frames, output_frames};
}

Result<FftResampler> FftResampler::create(std::uint32_t input_rate, std::uint32_t output_rate,
                                          std::uint32_t requested_chunk_frames) {
  QUORVEL_TRY(const ChunkFrames chunk, chunk_frames(input_rate, output_rate, requested_chunk_frames));
  const std::uint64_t input_frames = chunk.input;
  const std::uint64_t output_frames = chunk.output;
  // Twice the chunk length leaves room for the whole convolution: N samples with N taps give 2N −
  // 1 values, so nothing wraps round onto the start of the block.
  std::optional<RealFft> forward = RealFft::plan(2 * input_frames);
  if (!forward) return planning_failure(2 * input_frames);
  std::optional<InverseRealFft> inverse = InverseRealFft::plan(2 * output_frames);
  if (!inverse) return planning_failure(2 * output_frames);

  // The lower of the two Nyquist frequencies sets the cutoff. From 48000 to 16000 Hz it is 0.95 /
  // 3, about 0.317 of the input's; when the rate goes up it stays at 0.95.
  const double cutoff = kCutoffOfNyquist * std::min(1.0, static_cast<double>(output_rate) / input_rate);
  std::vector<float> padded_taps = low_pass_taps(input_frames, cutoff);
  padded_taps.resize(2 * input_frames, 0.0f);
  std::vector<std::complex<float>> filter_spectrum(forward->bins());
  forward->forward(padded_taps, filter_spectrum);
  return FftResampler(input_frames, output_frames, std::move(*forward), std::move(*inverse),
                      std::move(filter_spectrum));
}

// The spectra are sized from forward_ and inverse_, not from the moved-from parameters, so the
// class must declare both transforms ahead of them: members are initialised in declaration order.
FftResampler::FftResampler(std::size_t input_frames, std::size_t output_frames, RealFft forward, InverseRealFft inverse,
                           std::vector<std::complex<float>> filter_spectrum)
    : input_frames_(input_frames),
      output_frames_(output_frames),
      forward_(std::move(forward)),
      inverse_(std::move(inverse)),
      filter_spectrum_(std::move(filter_spectrum)),
      padded_input_(2 * input_frames, 0.0f),
      input_spectrum_(forward_.bins()),
      output_spectrum_(inverse_.bins()),
      block_(2 * output_frames),
      overlap_(output_frames, 0.0f) {}

void FftResampler::process(std::span<const float> input, std::span<float> output) {
  assert(input.size() == input_frames_ && output.size() == output_frames_ && "FftResampler::process sizes");
  // Only the first half is written; the second half has to keep the zeros set in the constructor.
  std::copy(input.begin(), input.end(), padded_input_.begin());
  forward_.forward(padded_input_, input_spectrum_);

  // Forward then inverse scales by the forward length; undo it with the bins.
  const float scale = 1.0f / static_cast<float>(2 * input_frames_);
  // A real transform of 2N values has N + 1 bins. Going down in rate, the input bins above the
  // output's range are dropped; going up, the extra output bins stay at the zeros filled in below.
  const std::size_t shared_bins = std::min(input_frames_, output_frames_) + 1;
  std::fill(output_spectrum_.begin(), output_spectrum_.end(), std::complex<float>{});
  for (std::size_t bin = 0; bin < shared_bins; ++bin) {
    output_spectrum_[bin] = input_spectrum_[bin] * filter_spectrum_[bin] * scale;
  }
  inverse_.inverse(output_spectrum_, block_);

  // Overlap-add: the first half of the block is completed by the tail saved from the previous
  // call, and the second half is saved for the next. The first call adds zeros.
  for (std::size_t frame = 0; frame < output_frames_; ++frame) {
    output[frame] = block_[frame] + overlap_[frame];
    overlap_[frame] = block_[output_frames_ + frame];
  }
}

// Splits the samples into full chunks and a remainder, which yields its proportional share of one
// output chunk. With chunks of 441 in and 160 out, 1000 samples make 2 full chunks and a remainder
// of 118, whose tail is round(42.81) = 43, so the length is 363.
Result<FftChunkPlan> plan_fft_chunks(std::uint64_t samples, std::uint32_t input_rate, std::uint32_t output_rate) {
  QUORVEL_TRY(const ChunkFrames chunk, chunk_frames(input_rate, output_rate, kRecordingChunkRequest));
  const std::uint64_t full_chunks = samples / chunk.input;
  const std::uint64_t remainder = samples % chunk.input;
  // r / N_in first, then times the chunk's output length, all in double.
  const double tail_fraction = static_cast<double>(remainder) / static_cast<double>(chunk.input);
  const auto tail = saturating_cast<std::uint64_t>(std::round(static_cast<double>(chunk.output) * tail_fraction));
  const std::uint64_t total = checked_product(full_chunks, chunk.output).value_or(UINT64_MAX);
  return FftChunkPlan{chunk, full_chunks, remainder, tail, saturating_add(total, tail)};
}

Result<std::uint64_t> fft_resampled_length(std::uint64_t samples, std::uint32_t input_rate, std::uint32_t output_rate) {
  QUORVEL_TRY(const FftChunkPlan plan, plan_fft_chunks(samples, input_rate, output_rate));
  if (auto fits = check_resampled_length(plan.length); !fits) return std::move(fits).error();
  return plan.length;
}

Result<std::vector<float>> resample_fft(std::span<const float> samples, std::uint32_t input_rate,
                                        std::uint32_t output_rate) {
  QUORVEL_TRY(MonoConversion conversion, MonoConversion::fft(samples.size(), input_rate, output_rate));
  // The length is checked ahead of add, which reserves the whole output on its first call.
  if (auto fits = check_resampled_length(conversion.length()); !fits) return std::move(fits).error();
  if (auto added = conversion.add(samples); !added) return std::move(added).error();
  return std::move(conversion).finish();
}

}  // namespace quorvel::audio
