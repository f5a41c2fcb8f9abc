#include "quorvel/gpu/audio_ensemble/detect_audio_model.h"

#include <variant>

#include "quorvel/gpu/audio_ensemble/detect_audio.h"
#include "quorvel/gpu/requests/decode_ahead.h"
#include "quorvel/gpu/requests/detect_audio.h"
#include "requests/audio_stages.h"

namespace quorvel::audio_ensemble {
namespace {

// The first stage of detect_audio_model: an ensemble's or a single model's.
struct LoadedAudioModelRequest {
  std::variant<PreparedEnsembleRequest, detect_audio::LoadedAudioRequest> loaded;

  std::size_t peak_bytes() const {
    return std::visit([](const auto& request) { return request.peak_bytes(); }, loaded);
  }
  std::size_t held_bytes() const {
    return std::visit([](const auto& request) { return request.held_bytes(); }, loaded);
  }
};

Result<LoadedAudioModelRequest> load_for_detect_audio_model(const AudioModelHandle& handle, const AudioInput& input,
                                                            const AudioDetectOverrides& overrides) {
  if (const auto* ensemble = std::get_if<AudioEnsembleHandle>(&handle)) {
    QUORVEL_TRY(PreparedEnsembleRequest prepared, prepare_detect_audio(*ensemble, input, overrides));
    return LoadedAudioModelRequest{std::move(prepared)};
  }
  QUORVEL_TRY(detect_audio::LoadedAudioRequest loaded,
              detect_audio::load_for_detect_audio(std::get<ModelHandle>(handle), input, overrides));
  return LoadedAudioModelRequest{std::move(loaded)};
}

// Takes the request: an ensemble drops its primary spectrogram before its auxiliary model runs.
Result<AudioDetectResult> detect_loaded_audio_model(LoadedAudioModelRequest request,
                                                    const AudioDetectOverrides& overrides) {
  if (auto* ensemble = std::get_if<PreparedEnsembleRequest>(&request.loaded)) {
    return detect_prepared(std::move(*ensemble));
  }
  return detect_audio::detect_loaded(std::get<detect_audio::LoadedAudioRequest>(request.loaded), overrides);
}

}  // namespace

Result<AudioDetectResult> detect_audio_model(const AudioModelHandle& handle, const AudioInput& input,
                                             const AudioDetectOverrides& overrides) {
  if (const auto* ensemble = std::get_if<AudioEnsembleHandle>(&handle)) {
    return detect_audio(*ensemble, input, overrides);
  }
  return detect_audio::detect_audio(std::get<ModelHandle>(handle), input, overrides);
}

void detect_audio_model_each(const AudioModelHandle& handle, std::span<const AudioInput> recordings,
                             const AudioDetectOverrides& overrides, const AudioDetectReport& report,
                             const requests::AheadLimits& limits) {
  requests::run_decode_ahead(
      recordings.size(),
      [&](std::size_t index, requests::AheadHelper) {
        return load_for_detect_audio_model(handle, recordings[index], overrides);
      },
      [&](LoadedAudioModelRequest&& loaded) { return detect_loaded_audio_model(std::move(loaded), overrides); }, report,
      limits);
}

}  // namespace quorvel::audio_ensemble
