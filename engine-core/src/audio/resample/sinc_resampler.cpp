#include "quorvel/audio/sinc_resampler.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>

#include "quorvel/audio/resample_limits.h"
#include "quorvel/audio/resampler_window.h"
#include "quorvel/types/saturating.h"

namespace quorvel::audio {
namespace {

constexpr std::int64_t kSincLength = 512;
constexpr std::int64_t kHalfLength = kSincLength / 2;
constexpr std::int64_t kOversampling = 256;
constexpr double kCutoffOfNyquist = 0.95;
// Cubic interpolation reads table positions s - 1 .. s + 2 for s in
// 0 .. kOversampling - 1, so the sub-filters run from -1 to kOversampling + 1.
constexpr std::int64_t kSubFilters = kOversampling + 3;

// The windowed sinc at `offset` input samples from its centre.
double kernel(double offset, double cutoff) {
  if (std::abs(offset) >= static_cast<double>(kHalfLength)) return 0.0;
  const double window_position = (offset + static_cast<double>(kHalfLength)) / static_cast<double>(kSincLength);
  return normalised_sinc(cutoff * offset) * blackman_harris_squared(window_position);
}

// taps[m * kSubFilters + (s + 1)] is the kernel at table position s (a step of
// 1 / kOversampling) for tap m of 0 .. kSincLength - 1, where tap m reads the
// input kHalfLength - 1 - m samples before the interpolation point's whole
// part. Scaled so that the taps of one position sum to about 1.
std::vector<float> tabulate(double cutoff) {
  std::vector<double> table(static_cast<std::size_t>(kSincLength * kSubFilters));
  double total = 0.0;
  for (std::int64_t tap = 0; tap < kSincLength; ++tap) {
    for (std::int64_t position = -1; position <= kOversampling + 1; ++position) {
      const double offset = static_cast<double>(position) / kOversampling + static_cast<double>(kHalfLength - 1 - tap);
      const double value = kernel(offset, cutoff);
      table[static_cast<std::size_t>(tap * kSubFilters + position + 1)] = value;
      if (position >= 0 && position < kOversampling) total += value;
    }
  }
  const double scale = static_cast<double>(kOversampling) / total;
  std::vector<float> taps(table.size());
  std::transform(table.begin(), table.end(), taps.begin(),
                 [scale](double value) { return static_cast<float>(value * scale); });
  return taps;
}

}  // namespace

Result<SincResampler> SincResampler::create(std::uint32_t input_rate, std::uint32_t output_rate) {
  if (input_rate == 0 || output_rate == 0) {
    return QuorvelEngineError::audio_resample("resampler rates must be greater than 0, got " +
                                              std::to_string(input_rate) + " and " + std::to_string(output_rate));
  }
  const std::uint64_t divisor = std::gcd(input_rate, output_rate);
  const double ratio = static_cast<double>(output_rate) / static_cast<double>(input_rate);
  return SincResampler(input_rate / divisor, output_rate / divisor, tabulate(kCutoffOfNyquist * std::min(1.0, ratio)));
}

SincResampler::SincResampler(std::uint64_t input_step, std::uint64_t output_step, std::vector<float> taps)
    : input_step_(input_step),
      output_step_(output_step),
      taps_(std::move(taps)),
      history_(static_cast<std::size_t>(kSincLength - 1), 0.0f),
      history_start_(-(kSincLength - 1)) {}

std::optional<std::uint64_t> SincResampler::output_after(std::uint64_t chunks) const {
  // Outputs j with floor(j * S / T) < M, M the frames received: ceil(M * T / S).
  const std::optional<std::uint64_t> frames = checked_product(chunks, kChunkFrames);
  if (!frames) return std::nullopt;
  const std::optional<std::uint64_t> scaled = checked_product(*frames, output_step_);
  if (!scaled) return std::nullopt;
  return *scaled / input_step_ + (*scaled % input_step_ != 0);
}

float SincResampler::interpolate(std::int64_t first_tap, std::uint64_t remainder) const {
  // Table position of the fraction remainder / (T / g), split into the whole
  // table step and the cubic interpolation parameter within it.
  const double scaled = static_cast<double>(remainder) * kOversampling / static_cast<double>(output_step_);
  const auto step = std::min<std::int64_t>(static_cast<std::int64_t>(scaled), kOversampling - 1);
  const double t = scaled - static_cast<double>(step);
  const double weights[4] = {-t * (t - 1.0) * (t - 2.0) / 6.0, (t + 1.0) * (t - 1.0) * (t - 2.0) / 2.0,
                             -(t + 1.0) * t * (t - 2.0) / 2.0, (t + 1.0) * t * (t - 1.0) / 6.0};

  const float* input = history_.data() + (first_tap - history_start_);
  const float* table = taps_.data() + step;  // position step - 1 sits at index step
  float sums[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  for (std::int64_t tap = 0; tap < kSincLength; ++tap, table += kSubFilters) {
    const float sample = input[tap];
    for (int corner = 0; corner < 4; ++corner) sums[corner] += sample * table[corner];
  }
  double value = 0.0;
  for (int corner = 0; corner < 4; ++corner) value += weights[corner] * sums[corner];
  return static_cast<float>(value);
}

void SincResampler::process_partial(std::span<const float> chunk, std::vector<float>& output) {
  const std::size_t used = std::min(chunk.size(), kChunkFrames);
  history_.insert(history_.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(used));
  history_.resize(history_.size() + (kChunkFrames - used), 0.0f);
  received_ += static_cast<std::int64_t>(kChunkFrames);

  const auto whole_step = static_cast<std::int64_t>(input_step_ / output_step_);
  const std::uint64_t fraction_step = input_step_ % output_step_;
  while (position_ < received_) {
    output.push_back(interpolate(position_ - (kSincLength - 1), remainder_));
    position_ += whole_step;
    remainder_ += fraction_step;
    if (remainder_ >= output_step_) {
      remainder_ -= output_step_;
      ++position_;
    }
  }
  // Keep what the next output's taps still read.
  const std::int64_t keep_from = std::min(position_ - (kSincLength - 1), received_);
  if (keep_from > history_start_) {
    history_.erase(history_.begin(), history_.begin() + (keep_from - history_start_));
    history_start_ = keep_from;
  }
}

Result<std::vector<float>> resample_sinc(std::span<const float> channel, std::uint32_t input_rate,
                                         std::uint32_t output_rate) {
  if (channel.empty()) return std::vector<float>{};
  QUORVEL_TRY(SincResampler resampler, SincResampler::create(input_rate, output_rate));
  const double ratio = static_cast<double>(output_rate) / static_cast<double>(input_rate);
  const auto expected = saturating_cast<std::uint64_t>(std::round(static_cast<double>(channel.size()) * ratio));
  // Full and partial chunks, plus the flush.
  const std::uint64_t calls = (channel.size() + SincResampler::kChunkFrames - 1) / SincResampler::kChunkFrames + 1;
  const std::uint64_t produced_bound = resampler.output_after(calls).value_or(UINT64_MAX);
  if (auto fits = check_resampled_length(std::max(produced_bound, expected)); !fits) return std::move(fits).error();

  std::vector<float> output;
  output.reserve(static_cast<std::size_t>(produced_bound));
  for (std::size_t start = 0; start < channel.size(); start += SincResampler::kChunkFrames) {
    resampler.process_partial(channel.subspan(start, std::min(SincResampler::kChunkFrames, channel.size() - start)),
                              output);
  }
  resampler.process_partial({}, output);
  if (output.size() < expected) {
    return QuorvelEngineError::audio_resample("sinc resampler produced " + std::to_string(output.size()) +
                                              " samples, expected at least " + std::to_string(expected));
  }
  output.resize(static_cast<std::size_t>(expected));
  return output;
}

}  // namespace quorvel::audio
