#include "quorvel/audio/integer_ratio_resample.h"

#include <algorithm>
#include <cassert>

#include "quorvel/audio/resample_limits.h"
#include "quorvel/types/allocation.h"

namespace quorvel::audio {

std::uint64_t block_mean_length(std::uint64_t samples, std::uint64_t factor) {
  return samples / factor + (samples % factor != 0);
}

Result<std::uint64_t> linear_interpolated_length(std::uint64_t samples, std::uint64_t factor) {
  const std::uint64_t length = checked_product(samples, factor).value_or(UINT64_MAX);
  if (auto fits = check_resampled_length(length); !fits) return std::move(fits).error();
  return length;
}

std::vector<float> block_mean(std::span<const float> samples, std::uint64_t factor) {
  assert(factor >= 1 && "block_mean factor");
  std::vector<float> means =
      reserved_vector<float>(static_cast<std::size_t>(block_mean_length(samples.size(), factor)));
  for (std::size_t start = 0; start < samples.size(); start += factor) {
    const std::size_t length = std::min<std::uint64_t>(factor, samples.size() - start);
    float sum = 0.0f;
    for (std::size_t index = start; index < start + length; ++index) sum += samples[index];
    means.push_back(sum / static_cast<float>(length));
  }
  return means;
}

Result<std::vector<float>> linear_interpolate(std::span<const float> samples, std::uint64_t factor) {
  assert(factor >= 1 && "linear_interpolate factor");
  QUORVEL_TRY(const std::uint64_t length, linear_interpolated_length(samples.size(), factor));

  std::vector<float> output = reserved_vector<float>(static_cast<std::size_t>(length));
  const float steps = static_cast<float>(factor);
  for (std::size_t index = 0; index + 1 < samples.size(); ++index) {
    const float from = samples[index];
    const float to = samples[index + 1];
    for (std::uint64_t step = 0; step < factor; ++step) {
      const float t = static_cast<float>(step) / steps;
      output.push_back(t * to + (1.0f - t) * from);
    }
  }
  if (!samples.empty()) output.insert(output.end(), static_cast<std::size_t>(factor), samples.back());
  return output;
}

}  // namespace quorvel::audio
