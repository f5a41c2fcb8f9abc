// A fixed-ratio resampler working in the frequency domain with fixed input and
// output chunk sizes.
//
// With g = gcd(S, T) and c = ceil(requested / (T / g)) (the division in single
// precision), it takes chunks of c * S / g input frames and returns chunks of
// c * T / g output frames. Each chunk is convolved with a low-pass filter
// (windowed sinc, Blackman-Harris squared, cutoff 0.95 of the lower Nyquist
// frequency, as many taps as the input chunk) by overlap-add: the chunk's
// spectrum times the filter's, cut or zero-extended to the output rate,
// transformed back, with the second half carried into the next chunk. The
// filter is linear-phase, so the output lags the input by
// (input chunk - 1) / 2 input frames; the lag is kept, not compensated.
#pragma once

#include <complex>
#include <cstdint>
#include <span>
#include <vector>

#include "quorvel/audio/fft.h"
#include "quorvel/types/result.h"

namespace quorvel::audio {

// Frames of one input and one output chunk.
struct ChunkFrames {
  std::uint64_t input;
  std::uint64_t output;
};

// The chunk sizes FftResampler::create chooses, with its failures but the
// planning's: a rate of 0, or a chunk beyond kMaxResamplerChunkFrames.
Result<ChunkFrames> chunk_frames(std::uint32_t input_rate, std::uint32_t output_rate,
                                 std::uint32_t requested_chunk_frames);

class FftResampler {
 public:
  // Fails with the "Failed to resample audio: {}" kind when a rate is 0, a
  // chunk exceeds kMaxResamplerChunkFrames, or FFTW cannot plan the transforms.
  static Result<FftResampler> create(std::uint32_t input_rate, std::uint32_t output_rate,
                                     std::uint32_t requested_chunk_frames);

  std::size_t input_frames() const { return input_frames_; }
  std::size_t output_frames() const { return output_frames_; }

  // Preconditions: input.size() == input_frames(), output.size() ==
  // output_frames(). Keeps the overlap for the next chunk.
  void process(std::span<const float> input, std::span<float> output);

 private:
  FftResampler(std::size_t input_frames, std::size_t output_frames, RealFft forward, InverseRealFft inverse,
               std::vector<std::complex<float>> filter_spectrum);

  std::size_t input_frames_;
  std::size_t output_frames_;
  RealFft forward_;         // 2 * input_frames points
  InverseRealFft inverse_;  // 2 * output_frames points
  std::vector<std::complex<float>> filter_spectrum_;
  std::vector<float> padded_input_;
  std::vector<std::complex<float>> input_spectrum_;
  std::vector<std::complex<float>> output_spectrum_;
  std::vector<float> block_;
  std::vector<float> overlap_;
};

// The chunk request of a recording's resampler.
inline constexpr std::uint32_t kRecordingChunkRequest = 1024;

// How a recording of `samples` samples lies over the chunks of the resampler
// from `input_rate` to `output_rate` (1024-frame request): full chunks
// first, then the r remaining samples zero-padded to one chunk, of whose
// output the first round(N_out * (r / N_in)) samples are kept (double
// precision, halves away from zero). No flush follows; a chunk none of whose
// output is kept is not processed.
struct FftChunkPlan {
  ChunkFrames chunk;
  std::uint64_t full_chunks = 0;
  std::uint64_t remainder = 0;
  std::uint64_t tail = 0;
  std::uint64_t length = 0;  // full_chunks * chunk.output + tail, saturated
};

// Fails as chunk_frames does.
Result<FftChunkPlan> plan_fft_chunks(std::uint64_t samples, std::uint32_t input_rate, std::uint32_t output_rate);

// Resamples a whole recording as plan_fft_chunks lays it (mono_conversion.h).
// Fails with the "Failed to resample audio: {}" kind as `create` does, or
// when the output would exceed kMaxRecordingSamples; with stopped_error()
// when this thread's stop scope asks to stop before a chunk (stop_scope.h).
Result<std::vector<float>> resample_fft(std::span<const float> samples, std::uint32_t input_rate,
                                        std::uint32_t output_rate);

// The length resample_fft gives `samples` samples, or its failures but the
// planning's.
Result<std::uint64_t> fft_resampled_length(std::uint64_t samples, std::uint32_t input_rate, std::uint32_t output_rate);

}  // namespace quorvel::audio
