/*
 * Finds events in recordings with models made for that task, in two stages: a load that checks the
 * model and prepares the recording, then the detection itself. A single call runs one after the
 * other, and detect_audio_events_each gives both to run_decode_ahead for a list of recordings. The
 * loaded request passed between them holds the runner and the model whose labels the detection
 * uses.
 */
#include "quorvel/gpu/requests/detect_audio_events.h"

#include <string>

#include "audio_stages.h"
#include "quorvel/gpu/requests/decode_ahead.h"

namespace quorvel::detect_audio_events {
namespace {

QuorvelEngineError not_event_detector(const ModelManifest& manifest) {
  return QuorvelEngineError::not_audio_event_detector(manifest.id, std::string(manifest.postprocess_method.spelling()));
}

Result<void> validate_event_detector(const ModelManifest& manifest) {
  // Both methods must match, since either one alone may belong to another sort of model.
  if (manifest.preprocess_method.kind() == PreprocessKind::PcenSpectrogram &&
      manifest.postprocess_method.kind() == PostprocessKind::TfEventPeaks) {
    return ok();
  }
  return not_event_detector(manifest);
}

}  // namespace

Result<AudioEventResult> detect_audio_events(const ModelHandle& handle, const AudioInput& input,
                                             const AudioEventOverrides& overrides) {
  QUORVEL_TRY(const LoadedEventRequest request, load_for_detect_audio_events(handle, input));
  return detect_loaded(request, overrides);
}

// The overrides are not needed to load a recording, so they first come into play in detect_loaded.
Result<LoadedEventRequest> load_for_detect_audio_events(const ModelHandle& handle, const AudioInput& input) {
  return requests::open_staged_request<ServesDetectAudioEvents>(
      handle, validate_event_detector,
      [&](const auto& runner, const LoadedModel& model) { return runner.load_request(input, *model.labels); },
      not_event_detector);
}

Result<AudioEventResult> detect_loaded(const LoadedEventRequest& request, const AudioEventOverrides& overrides) {
  // The visitor is generic, so each runner type the request can hold must offer detect_loaded with
  // these arguments.
  return std::visit(
      [&](const auto& stage) { return stage.runner->detect_loaded(stage.loaded, overrides, *request.model->labels); },
      request.stage);
}

void detect_audio_events_each(const ModelHandle& handle, std::span<const AudioInput> recordings,
                              const AudioEventOverrides& overrides, const AudioEventReport& report,
                              const requests::AheadLimits& limits) {
  requests::run_decode_ahead(
      recordings.size(),
      [&](std::size_t index, requests::AheadHelper) { return load_for_detect_audio_events(handle, recordings[index]); },
      [&](const LoadedEventRequest& loaded) { return detect_loaded(loaded, overrides); }, report, limits);
}

}  // namespace quorvel::detect_audio_events
