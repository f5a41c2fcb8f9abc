/*
 * Finds the first NaN or infinity in a block of converted samples and reports it as a decoding
 * error.
 */
#include "audio/wav/sample_blocks.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace quorvel::audio {

Result<void> check_finite_block(const WavReader& reader, std::span<const float> block, std::uint64_t first) {
  const auto odd = std::find_if(block.begin(), block.end(), [](float sample) { return !std::isfinite(sample); });
  if (odd == block.end()) return ok();
  // With 65536-sample blocks read from sample 0, offset 5 in the second block gives 65541.
  const std::uint64_t index = first + static_cast<std::uint64_t>(odd - block.begin());
  return QuorvelEngineError::audio_decode("WAV file " + reader.name() + ": sample " + std::to_string(index) +
                                          " is not finite");
}

}  // namespace quorvel::audio
