#include "quorvel/gpu/requests/detect_audio_events.h"

#include <string>

#include "quorvel/gpu/models/runners.h"
#include "runner_call.h"

namespace quorvel::detect_audio_events {
namespace {

QuorvelEngineError not_event_detector(const ModelManifest& manifest) {
  return QuorvelEngineError::not_audio_event_detector(manifest.id, std::string(manifest.postprocess_method.spelling()));
}

Result<void> validate_event_detector(const ModelManifest& manifest) {
  if (manifest.preprocess_method.kind() == PreprocessKind::PcenSpectrogram &&
      manifest.postprocess_method.kind() == PostprocessKind::TfEventPeaks) {
    return ok();
  }
  return not_event_detector(manifest);
}

}  // namespace

Result<AudioEventResult> detect_audio_events(const ModelHandle& handle, const AudioInput& input,
                                             const AudioEventOverrides& overrides) {
  QUORVEL_TRY(const requests::RunnerCall<const AudioEventModel> call,
              requests::open_runner_call<const AudioEventModel>(handle, validate_event_detector, not_event_detector));
  return call.runner->detect(input, overrides, *call.model->labels);
}

}  // namespace quorvel::detect_audio_events
