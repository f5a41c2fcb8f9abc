// A windowed-sinc resampler with a fixed input chunk of 1024 frames: 512 taps,
// cutoff 0.95 of the Nyquist frequency (times the ratio when downsampling),
// the sinc tabulated at 256 positions per input sample interval with cubic
// interpolation between them, and a squared Blackman-Harris window.
//
// Output sample j is the input interpolated at position j * S / T - 256 (in
// input samples, exact rational arithmetic): the filter is centred 256 input
// samples behind the newest sample it reads, so the output lags the input by
// 256 input frames. The lag is kept; samples before the recording count as 0.
//
// A channel is fed as full chunks, then the remaining samples as a partial
// chunk padded with zeros, then one empty chunk as a flush: every output
// whose position the fed frames reach is produced, and the first
// round(n * T / S) are kept. Each output depends only on the input and its
// index, so only the kept ones are computed, and a channel may be converted
// a stretch of outputs at a time, each from the input it reads, bit for bit
// as when converted whole.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "quorvel/audio/sample_range.h"
#include "quorvel/types/result.h"

namespace quorvel::audio {

class SincTable;

// A stretch of one channel's conversion: converted samples [first_output,
// first_output + output.size()) made from the channel's samples
// [first_input, first_input + input.size()), which hold every sample of the
// channel that those outputs read (SincResampler::input_samples).
struct SincStretch {
  std::span<const float> input;
  std::uint64_t first_input = 0;
  std::span<float> output;
  std::uint64_t first_output = 0;
};

// The converter of one pair of rates: its table is built once and shared by
// every channel it converts. Immutable; any number of threads may use one.
class SincResampler {
 public:
  static constexpr std::size_t kChunkFrames = 1024;

  // Fails with the "Failed to resample audio: {}" kind when a rate is 0.
  static Result<SincResampler> create(std::uint32_t input_rate, std::uint32_t output_rate);

  // The length of a converted channel of `input_frames` frames: 0 for an
  // empty channel, else round(n * T / S) (double precision, halves away from
  // zero; saturated at 2^64 - 1).
  std::uint64_t kept_length(std::uint64_t input_frames) const;

  // kept_length, checked: fails with the "Failed to resample audio: {}" kind
  // when it exceeds kMaxRecordingSamples, or with "sinc resampler produced {}
  // samples, expected at least {}" should the padded chunks produce fewer
  // than are kept.
  Result<std::uint64_t> converted_length(std::uint64_t input_frames) const;

  // The samples of a channel of `channel_length` samples that its converted
  // samples `outputs` read (none for no outputs).
  SampleRange input_samples(SampleRange outputs, std::uint64_t channel_length) const;

  // Converted samples per period of the rate pair: outputs a period apart
  // read the table alike, so stretches of whole periods keep the vector lanes
  // of the conversion full. Over a period the input advances input_period().
  std::uint64_t period() const { return output_step_; }
  std::uint64_t input_period() const { return input_step_; }

  // Fills the outputs of `stretches` (of one channel or of several), their
  // lengths within converted_length of their channels, side by side on
  // several threads when they are long. Fails with stopped_error() once this
  // thread's stop scope asks to stop (stop_scope.h), the outputs then left
  // unwritten.
  Result<void> convert_stretches(std::span<const SincStretch> stretches) const;

 private:
  SincResampler(std::uint32_t input_rate, std::uint32_t output_rate, std::shared_ptr<const SincTable> table);

  std::uint32_t input_rate_;
  std::uint32_t output_rate_;
  std::uint64_t input_step_;   // S / gcd(S, T)
  std::uint64_t output_step_;  // T / gcd(S, T)
  std::shared_ptr<const SincTable> table_;
};

}  // namespace quorvel::audio
