#include "quorvel/audio/pcen/poly_resampler.h"

#include <algorithm>
#include <numeric>
#include <string>

#include "quorvel/audio/pcen/clip_grid.h"
#include "quorvel/types/allocation.h"
#include "quorvel/types/checked_blocks.h"

namespace quorvel::audio {
namespace {

QuorvelEngineError resample_error(std::string text) { return QuorvelEngineError::audio_resample(std::move(text)); }

// A 128-bit count as a machine-size count.
Result<std::uint64_t> resample_usize(Uint128 count, const char* quantity) {
  if (count >> 64 != 0) return resample_error(std::string(quantity) + " overflowed usize");
  return static_cast<std::uint64_t>(count);
}

Uint128 ceil_div(Uint128 numerator, Uint128 denominator) {
  return numerator / denominator + (numerator % denominator != 0 ? 1 : 0);
}

}  // namespace

Result<PolyphaseResampler> PolyphaseResampler::design(std::uint32_t source_rate, std::uint32_t target_rate) {
  if (source_rate == 0 || target_rate == 0) return resample_error("sample rates must be positive");
  const std::uint32_t divisor = std::gcd(source_rate, target_rate);
  const std::uint64_t up = target_rate / divisor;
  const std::uint64_t down = source_rate / divisor;
  if (up == down) return PolyphaseResampler(1, 1, {});
  const std::uint64_t max_rate = std::max(up, down);
  // The filter grows with the rates' reduced ratio, not with the signal: a
  // header's odd rate alone could otherwise ask for gigabytes of taps.
  if (max_rate > kMaxPolyphaseRate) {
    return resample_error("resampling from " + std::to_string(source_rate) + " Hz to " + std::to_string(target_rate) +
                          " Hz needs a filter of " + std::to_string(20 * max_rate + 1) + " taps, more than " +
                          std::to_string(20 * kMaxPolyphaseRate + 1));
  }
  QUORVEL_TRY(std::vector<float> taps, firwin_kaiser(20 * max_rate + 1, 1.0 / static_cast<double>(max_rate)));
  const auto gain = static_cast<float>(up);
  for (float& tap : taps) tap *= gain;
  return PolyphaseResampler(up, down, std::move(taps));
}

Result<std::vector<float>> PolyphaseResampler::apply(std::span<const float> samples) const {
  if (taps_.empty() || samples.empty()) return std::vector<float>(samples.begin(), samples.end());
  const Uint128 up = up_;
  const Uint128 down = down_;
  const Uint128 input_length = samples.size();
  QUORVEL_TRY(const std::uint64_t output_length, resample_usize(ceil_div(input_length * up, down), "output length"));

  const Uint128 half_length = (taps_.size() - 1) / 2;
  const Uint128 pre_pad = down - half_length % down;
  const Uint128 pre_remove = (half_length + pre_pad) / down;
  // The fewest trailing zeros that let upfirdn reach every kept output sample.
  const Uint128 needed = (output_length + pre_remove - 1) * down + 1;
  const Uint128 filled = taps_.size() + pre_pad + (input_length - 1) * up;
  const Uint128 post_pad = needed > filled ? needed - filled : 0;
  QUORVEL_TRY(const std::uint64_t filter_length,
              resample_usize(pre_pad + taps_.size() + post_pad, "padded filter length"));
  // The padded filter is pre_pad zeros, the taps, post_pad zeros; it is read
  // in place rather than built for every call, its zeros still multiplied in.
  const auto leading_zeros = static_cast<std::uint64_t>(pre_pad);
  const std::uint64_t taps_end = leading_zeros + taps_.size();

  // Reserved, not filled: each output is added after the ask due before it.
  std::vector<float> output = reserved_vector<float>(static_cast<std::size_t>(output_length));
  const std::uint64_t last_input = samples.size() - 1;
  // An output reads about taps / up inputs: blocks of outputs of about as
  // many products as a checked block's items.
  CheckedUnits asks(std::max<std::uint64_t>(1, kItemsPerStopCheck / std::max<std::uint64_t>(1, taps_.size() / up_)));
  for (std::uint64_t index = 0; index < output_length; ++index) {
    if (asks.stop_before_next()) return stopped_error();
    QUORVEL_TRY(const std::uint64_t position, resample_usize((index + pre_remove) * down, "filter index"));
    const std::uint64_t first = position + 1 >= filter_length ? (position + 1 - filter_length + up_ - 1) / up_ : 0;
    const std::uint64_t last = std::min(last_input, position / up_);
    // Input i reads the padded filter at position - i × up, which falls as i
    // rises: trailing zeros below taps_from, the taps below taps_to, then
    // leading zeros.
    const std::uint64_t taps_from = position >= taps_end ? (position - taps_end) / up_ + 1 : 0;
    const std::uint64_t taps_to = position >= leading_zeros ? (position - leading_zeros) / up_ + 1 : 0;
    float sum = 0.0f;
    std::uint64_t input = first;
    for (; input <= last && input < taps_from; ++input) sum += 0.0f * samples[input];
    for (; input <= last && input < taps_to; ++input)
      sum += taps_[position - leading_zeros - input * up_] * samples[input];
    for (; input <= last; ++input) sum += 0.0f * samples[input];
    output.push_back(sum);
  }
  return output;
}

Result<std::vector<float>> scipy_resample_poly(std::span<const float> samples, std::uint32_t source_rate,
                                               std::uint32_t target_rate) {
  QUORVEL_TRY(const PolyphaseResampler resampler, PolyphaseResampler::design(source_rate, target_rate));
  return resampler.apply(samples);
}

}  // namespace quorvel::audio
