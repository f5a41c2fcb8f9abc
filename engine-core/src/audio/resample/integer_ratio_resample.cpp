/*
 * Converts a whole signal between rates that differ by an integer factor, by averaging blocks on
 * the way down and interpolating linearly on the way up. Both ways hand the samples to a
 * MonoConversion, whose planned length comes from the two length functions here.
 */
#include "quorvel/audio/integer_ratio_resample.h"

#include "quorvel/audio/mono_conversion.h"
#include "quorvel/audio/resample_limits.h"

namespace quorvel::audio {
namespace {

Result<std::vector<float>> convert_whole(MonoConversion conversion, std::span<const float> samples) {
  if (auto added = conversion.add(samples); !added) return std::move(added).error();
  return std::move(conversion).finish();
}

}  // namespace

std::uint64_t block_mean_length(std::uint64_t samples, std::uint64_t factor) {
  // A last, incomplete block counts as one more: 10 samples at factor 4 give 3 means.
  return samples / factor + (samples % factor != 0);
}

std::uint64_t linear_interpolated_length(std::uint64_t samples, std::uint64_t factor) {
  return checked_product(samples, factor).value_or(UINT64_MAX);
}

Result<std::vector<float>> block_mean(std::span<const float> samples, std::uint64_t factor) {
  return convert_whole(MonoConversion::block_means(samples.size(), factor), samples);
}

Result<std::vector<float>> linear_interpolate(std::span<const float> samples, std::uint64_t factor) {
  MonoConversion conversion = MonoConversion::linear_steps(samples.size(), factor);
  // Interpolation multiplies the length, so the limit is checked before convert_whole reserves the
  // output; block means are never longer than their input.
  if (auto fits = check_resampled_length(conversion.length()); !fits) return std::move(fits).error();
  return convert_whole(std::move(conversion), samples);
}

}  // namespace quorvel::audio
