/*
 * Converts channels between two sample rates by windowed-sinc interpolation. Creation builds one
 * table for the rate pair, and the rates are reduced to a step fraction S / T that places every
 * output in the input by integer arithmetic. The length methods say how many outputs a channel
 * yields, input_samples says which inputs a range of outputs needs, and convert_stretches hands
 * the actual work to compute_sinc_outputs with the shared table.
 */
#include "quorvel/audio/sinc_resampler.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <optional>
#include <string>

#include "audio/resample/sinc_outputs.h"
#include "audio/resample/sinc_table.h"
#include "quorvel/audio/resample_limits.h"
#include "quorvel/types/saturating.h"
#include "quorvel/types/stop_scope.h"

namespace quorvel::audio {
namespace {

constexpr double kCutoffOfNyquist = 0.95;

}  // namespace

Result<SincResampler> SincResampler::create(std::uint32_t input_rate, std::uint32_t output_rate) {
  if (input_rate == 0 || output_rate == 0) {
    return QuorvelEngineError::audio_resample("resampler rates must be greater than 0, got " +
                                              std::to_string(input_rate) + " and " + std::to_string(output_rate));
  }
  // The cutoff is a fraction of the input Nyquist frequency, so lowering the rate must lower it
  // too, or content above the output's Nyquist would alias: 48000 to 16000 gives 0.95 / 3, about
  // 0.317. Raising the rate keeps 0.95.
  const double ratio = static_cast<double>(output_rate) / static_cast<double>(input_rate);
  return SincResampler(input_rate, output_rate,
                       std::make_shared<const SincTable>(kCutoffOfNyquist * std::min(1.0, ratio)));
}

SincResampler::SincResampler(std::uint32_t input_rate, std::uint32_t output_rate,
                             std::shared_ptr<const SincTable> table)
    : input_rate_(input_rate),
      output_rate_(output_rate),
      input_step_(input_rate / std::gcd(input_rate, output_rate)),
      output_step_(output_rate / std::gcd(input_rate, output_rate)),
      table_(std::move(table)) {}

std::uint64_t SincResampler::kept_length(std::uint64_t input_frames) const {
  if (input_frames == 0) return 0;
  const double ratio = static_cast<double>(output_rate_) / static_cast<double>(input_rate_);
  return saturating_cast<std::uint64_t>(std::round(static_cast<double>(input_frames) * ratio));
}

Result<std::uint64_t> SincResampler::converted_length(std::uint64_t input_frames) const {
  if (input_frames == 0) return std::uint64_t{0};
  const std::uint64_t kept = kept_length(input_frames);
  // Full and partial chunks, plus the flush, feed this many frames; output j
  // is produced once floor(j * S / T) is below them: ceil(frames * T / S).
  const std::uint64_t chunks = (input_frames + kChunkFrames - 1) / kChunkFrames + 1;
  // A product past 64 bits counts as UINT64_MAX produced frames, so overflow cannot fail the
  // comparison with kept below.
  const std::optional<std::uint64_t> fed = checked_product(chunks, kChunkFrames);
  const std::optional<std::uint64_t> scaled = fed ? checked_product(*fed, output_step_) : std::nullopt;
  const std::uint64_t produced = scaled ? *scaled / input_step_ + (*scaled % input_step_ != 0) : UINT64_MAX;
  if (auto fits = check_resampled_length(kept); !fits) return std::move(fits).error();
  if (produced < kept) {
    return QuorvelEngineError::audio_resample("sinc resampler produced " + std::to_string(produced) +
                                              " samples, expected at least " + std::to_string(kept));
  }
  return kept;
}

SampleRange SincResampler::input_samples(SampleRange outputs, std::uint64_t channel_length) const {
  if (outputs.size() == 0) return {};
  // Output j reads the kSincTaps samples that end at floor(j × S / T).
  const auto position = [&](std::uint64_t output) { return output * input_step_ / output_step_; };
  const std::uint64_t first = position(outputs.begin);
  const std::uint64_t taps_before = kSincTaps - 1;
  // With S / T = 3 / 1, output 1000 sits at input 3000 and needs samples 2489 up to but not
  // including 3001, 512 in all. Near the start the range is cut at 0, and past the end both bounds
  // become channel_length, leaving it empty.
  return {std::min(first - std::min(first, taps_before), channel_length),
          std::min(position(outputs.end - 1) + 1, channel_length)};
}

Result<void> SincResampler::convert_stretches(std::span<const SincStretch> stretches) const {
  compute_sinc_outputs(*table_, input_step_, output_step_, stretches);
  // compute_sinc_outputs returns nothing and leaves outputs unwritten on a stop, so this check is
  // what keeps a caller from taking them as converted.
  if (stop_requested()) return stopped_error();
  return ok();
}

}  // namespace quorvel::audio
