/*
 * Works out the window and stride to report by first taking the pair that belongs to the kind of
 * handle, an ensemble or a single model, and then applying the call's overrides. A separate check
 * decides whether a segment override must be refused, and passes the size question on only for
 * mel-spectrogram models.
 */
#include "engine/audio_window.h"

#include <variant>

#include "quorvel/types/manifest/segment_size.h"

namespace quorvel::python {
namespace {

// Reported when the manifest names no sliding window.
constexpr AudioWindow kDefaultAudioWindow{1.0f, 0.3f};

AudioWindow model_window(const ModelManifest& manifest) {
  if (const auto* sliding = std::get_if<strategy::SlidingWindow>(&manifest.strategy.settings)) {
    return {sliding->segment_duration_s, sliding->segment_stride_s};
  }
  return kDefaultAudioWindow;
}

AudioWindow ensemble_window(const AudioEnsembleManifest& manifest) {
  // Stride equals window, so frames meet without overlap: 50 Hz gives 0.02 s for both.
  const float frame_s = 1.0f / manifest.frame_rate_hz;
  return {frame_s, frame_s};
}

}  // namespace

AudioWindow audio_window_of(const audio_ensemble::AudioModelHandle& handle, const AudioDetectOverrides& overrides) {
  const auto* ensemble = std::get_if<audio_ensemble::AudioEnsembleHandle>(&handle);
  const AudioWindow window = ensemble != nullptr ? ensemble_window(*ensemble->runtime->manifest)
                                                 : model_window(*std::get<ModelHandle>(handle).model().manifest);
  // Each override applies alone: a stride of 0.5 over the default pair gives 1.0 and 0.5.
  return {overrides.segment_duration_s.value_or(window.window_s), overrides.stride_s.value_or(window.stride_s)};
}

std::optional<std::string> segment_override_refusal(const audio_ensemble::AudioModelHandle& handle,
                                                    const AudioDetectOverrides& overrides) {
  const auto* model = std::get_if<ModelHandle>(&handle);
  if (model == nullptr || !overrides.segment_duration_s) return std::nullopt;
  // A raw-waveform model's window is fixed: it ignores the override (and
  // says so), so no segment of it can grow with the value.
  const PreprocessMethod& preprocessing = model->model().manifest->preprocess_method;
  if (!std::holds_alternative<preprocess::MelSpectrogram>(preprocessing.settings)) return std::nullopt;
  // The front end is dereferenced untested, relying on the mel-spectrogram check above.
  return size_bounds::segment_override_refusal(*size_bounds::segment_front_end(preprocessing),
                                               *overrides.segment_duration_s);
}

}  // namespace quorvel::python
