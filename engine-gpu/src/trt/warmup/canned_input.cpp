/*
 * Makes blank inputs, black images or silence, in the size a model's manifest asks for. An image
 * needs an input size, while the length of audio comes from the kind of preprocessing and, for
 * spectrograms, the sliding window. A manifest that does not fit gives an invalid-manifest error.
 */
#include "quorvel/gpu/trt/warmup/canned_input.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "quorvel/types/saturating.h"

namespace quorvel::trt {
namespace {

// The widest image whose 3-byte rows still have a 32-bit stride.
constexpr std::uint32_t kMaxRgbWidth = std::numeric_limits<std::uint32_t>::max() / 3;

// Only a sliding window carries a segment length. For other strategies the caller puts in its own
// default.
std::optional<float> segment_duration(const ModelManifest& manifest) {
  if (const auto* window = std::get_if<strategy::SlidingWindow>(&manifest.strategy.settings)) {
    return window->segment_duration_s;
  }
  return std::nullopt;
}

// NaN and negatives give 0, values past 64 bits the largest count; 0 is raised to 1.
std::uint64_t sample_count(float samples) {
  return std::max<std::uint64_t>(saturating_cast<std::uint64_t>(samples), 1);
}

AudioInput silence(std::uint64_t count, std::uint32_t sample_rate) {
  return AudioSamples{std::vector<float>(count, 0.0f), sample_rate};
}

}  // namespace

Result<ImageInput> canned_image_input(const ModelManifest& manifest) {
  if (!manifest.input_size) {
    return QuorvelEngineError::invalid_manifest("manifest '" + manifest.id + "' missing input_size");
  }
  const auto [width, height] = *manifest.input_size;
  // A width of 1431655765 gives a stride of 4294967295, the largest 32-bit value. One pixel more
  // would wrap in the multiplication below.
  if (width > kMaxRgbWidth) {
    return QuorvelEngineError::invalid_manifest("manifest '" + manifest.id + "' input width overflows RGB stride");
  }
  const std::uint32_t stride = width * 3;
  // The stride is widened before it is multiplied, since stride times height can exceed 32 bits.
  return RawImage{std::vector<std::uint8_t>(static_cast<std::size_t>(stride) * height, 0), width, height, stride,
                  PixelFormat::Rgb};
}

Result<AudioInput> canned_audio_input(const ModelManifest& manifest) {
  const auto& settings = manifest.preprocess_method.settings;
  if (const auto* mel = std::get_if<preprocess::MelSpectrogram>(&settings)) {
    const std::optional<float> segment = segment_duration(manifest);
    // fmax, so that a NaN duration is raised too.
    const float seconds = segment ? std::fmax(*segment, 0.001f) : 1.0f;
    // Rounded up, so that a partial sample still counts: 22050 Hz for 0.25 s is 5512.5 and gives
    // 5513 samples.
    return silence(sample_count(std::ceil(static_cast<float>(mel->sample_rate) * seconds)), mel->sample_rate);
  }
  if (const auto* raw = std::get_if<preprocess::RawAudio>(&settings)) {
    // A window of zero still gives one sample, so the input is not empty.
    return silence(std::max<std::uint64_t>(raw->window_samples, 1), raw->sample_rate);
  }
  if (const auto* pcen = std::get_if<preprocess::PcenSpectrogram>(&settings)) {
    // Half a second without a window: 32000 Hz gives 16000 samples. The duration has no lower
    // bound here; zero, negative or NaN ends up as one sample through sample_count.
    const float seconds = segment_duration(manifest).value_or(0.5f);
    const std::uint32_t rate = pcen->config.sample_rate;
    return silence(sample_count(std::round(static_cast<float>(rate) * seconds)), rate);
  }
  return QuorvelEngineError::invalid_manifest("manifest '" + manifest.id + "' is not an audio model (preprocess=" +
                                              std::string(manifest.preprocess_method.spelling()) + ")");
}

}  // namespace quorvel::trt
