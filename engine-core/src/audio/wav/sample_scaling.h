// Integer WAV samples to single precision: value / 2^(bits-1), both converted
// to single precision first.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace quorvel::audio {

inline std::vector<float> scale_integer_samples(std::span<const std::int32_t> samples, std::uint16_t bits) {
  const float full_scale = static_cast<float>(std::uint64_t{1} << (bits - 1));
  std::vector<float> scaled(samples.size());
  for (std::size_t index = 0; index < samples.size(); ++index) {
    scaled[index] = static_cast<float>(samples[index]) / full_scale;
  }
  return scaled;
}

}  // namespace quorvel::audio
