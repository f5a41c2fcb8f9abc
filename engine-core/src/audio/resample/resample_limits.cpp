/*
 * Checks lengths and chunk sizes against fixed limits and words the errors. The conversion code
 * calls these checks before it plans transforms or reserves output, so a size over the limit comes
 * back as an error and not as a huge allocation. A size equal to its limit passes.
 */
#include "quorvel/audio/resample_limits.h"

#include <string>
#include <string_view>

namespace quorvel::audio {

Result<void> check_resampled_length(std::uint64_t samples) {
  if (samples <= kMaxRecordingSamples) return ok();
  return QuorvelEngineError::audio_resample("resampled length of " + std::to_string(samples) +
                                            " samples exceeds the limit of " + std::to_string(kMaxRecordingSamples));
}

// Only kept is measured against the limit; samples and rate serve the message. The message names
// the converted length only when the rates differ.
Result<void> check_recording_size(std::string_view source, std::uint64_t samples, std::uint32_t rate,
                                  std::uint64_t kept, std::uint32_t kept_rate) {
  if (kept <= kMaxRecordingSamples) return ok();
  std::string text =
      std::string(source) + ": " + std::to_string(samples) + " samples at " + std::to_string(rate) + " Hz";
  if (kept_rate != rate) text += " become " + std::to_string(kept) + " samples at " + std::to_string(kept_rate) + " Hz";
  return QuorvelEngineError::audio_decode(text + ", more than the limit of " + std::to_string(kMaxRecordingSamples) +
                                          " samples a channel");
}

Result<void> check_resampler_chunk(std::uint64_t frames, std::uint32_t input_rate, std::uint32_t output_rate) {
  if (frames <= kMaxResamplerChunkFrames) return ok();
  return QuorvelEngineError::audio_resample("a recording at " + std::to_string(input_rate) +
                                            " Hz cannot be converted to " + std::to_string(output_rate) +
                                            " Hz: the resampler chunk of " + std::to_string(frames) +
                                            " frames exceeds the limit of " + std::to_string(kMaxResamplerChunkFrames));
}

// Returns nothing on overflow, leaving the caller to choose a substitute; the length and chunk
// calculations take UINT64_MAX.
std::optional<std::uint64_t> checked_product(std::uint64_t a, std::uint64_t b) {
  std::uint64_t product = 0;
  if (__builtin_mul_overflow(a, b, &product)) return std::nullopt;
  return product;
}

}  // namespace quorvel::audio
