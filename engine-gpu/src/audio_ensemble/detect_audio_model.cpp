#include "quorvel/gpu/audio_ensemble/detect_audio_model.h"

#include "quorvel/gpu/audio_ensemble/detect_audio.h"
#include "quorvel/gpu/requests/detect_audio.h"

namespace quorvel::audio_ensemble {

Result<AudioDetectResult> detect_audio_model(const AudioModelHandle& handle, const AudioInput& input,
                                             const AudioDetectOverrides& overrides) {
  if (const auto* ensemble = std::get_if<AudioEnsembleHandle>(&handle)) {
    return detect_audio(*ensemble, input, overrides);
  }
  return detect_audio::detect_audio(std::get<ModelHandle>(handle), input, overrides);
}

}  // namespace quorvel::audio_ensemble
