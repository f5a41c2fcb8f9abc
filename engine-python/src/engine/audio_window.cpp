#include "engine/audio_window.h"

#include <variant>

namespace quorvel::python {
namespace {

// Reported when the manifest names no sliding window.
constexpr AudioWindow kDefaultAudioWindow{1.0f, 0.3f};

}  // namespace

AudioWindow model_audio_window(const ModelManifest& manifest) {
  if (const auto* sliding = std::get_if<strategy::SlidingWindow>(&manifest.strategy.settings)) {
    return {sliding->segment_duration_s, sliding->segment_stride_s};
  }
  return kDefaultAudioWindow;
}

AudioWindow with_overrides(AudioWindow window, const AudioDetectOverrides& overrides) {
  return {overrides.segment_duration_s.value_or(window.window_s), overrides.stride_s.value_or(window.stride_s)};
}

}  // namespace quorvel::python
