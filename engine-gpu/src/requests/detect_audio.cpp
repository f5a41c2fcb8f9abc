#include "quorvel/gpu/requests/detect_audio.h"

#include <memory>
#include <string>
#include <variant>

#include "audio_stages.h"
#include "quorvel/gpu/models/runners.h"

namespace quorvel::detect_audio {
namespace {

QuorvelEngineError not_audio_model(const ModelManifest& manifest) {
  return QuorvelEngineError::not_audio_model(manifest.id, std::string(manifest.preprocess_method.spelling()));
}

}  // namespace

Result<void> validate_audio_model(const ModelManifest& manifest) {
  switch (manifest.preprocess_method.kind()) {
    case PreprocessKind::MelSpectrogram:
    case PreprocessKind::RawAudio: return ok();
    case PreprocessKind::PcenSpectrogram:
      if (manifest.postprocess_method.kind() == PostprocessKind::TfEventPeaks) {
        return QuorvelEngineError::is_audio_event_detector(manifest.id,
                                                           std::string(manifest.postprocess_method.spelling()));
      }
      break;
    case PreprocessKind::Letterbox:
    case PreprocessKind::Resize:
    case PreprocessKind::ResizeMinMax:
    case PreprocessKind::ResizeCrop: break;
  }
  return not_audio_model(manifest);
}

Result<AudioDetectResult> detect_audio(const ModelHandle& handle, const AudioInput& input,
                                       const AudioDetectOverrides& overrides) {
  QUORVEL_TRY(const LoadedAudioRequest request, load_for_detect_audio(handle, input, overrides));
  return detect_loaded(request, overrides);
}

std::size_t LoadedAudioRequest::peak_bytes() const {
  return std::visit([](const auto& recording) { return recording.peak_bytes(); }, loaded);
}

std::size_t LoadedAudioRequest::held_bytes() const {
  return std::visit([](const auto& recording) { return recording.held_bytes(); }, loaded);
}

Result<LoadedAudioRequest> load_for_detect_audio(const ModelHandle& handle, const AudioInput& input,
                                                 const AudioDetectOverrides& overrides) {
  if (auto usable = handle.ensure_usable(); !usable) return std::move(usable).error();
  std::shared_ptr<const LoadedModel> model = handle.shared_model();
  const ModelManifest& manifest = *model->manifest;
  if (auto valid = validate_audio_model(manifest); !valid) return std::move(valid).error();
  if (const auto* mel = std::get_if<std::shared_ptr<AudioModel>>(&model->inner)) {
    QUORVEL_TRY(AudioModel::LoadedRequest loaded, (*mel)->load_request(input, overrides));
    return LoadedAudioRequest{std::move(model), std::move(loaded)};
  }
  if (const auto* raw = std::get_if<std::shared_ptr<RawAudioModel>>(&model->inner)) {
    QUORVEL_TRY(models::LoadedRecording loaded, (*raw)->load_recording(input, overrides, *model->labels));
    return LoadedAudioRequest{std::move(model), std::move(loaded)};
  }
  return not_audio_model(manifest);
}

Result<AudioDetectResult> detect_loaded(const LoadedAudioRequest& request, const AudioDetectOverrides& overrides) {
  if (const auto* mel = std::get_if<AudioModel::LoadedRequest>(&request.loaded)) {
    return std::get<std::shared_ptr<AudioModel>>(request.model->inner)->detect_loaded(*mel);
  }
  return std::get<std::shared_ptr<RawAudioModel>>(request.model->inner)
      ->detect_loaded(std::get<models::LoadedRecording>(request.loaded), overrides, *request.model->labels);
}

std::vector<AudioRange> merge_segments(std::span<const AudioSegment> segments, float gap_s) {
  std::vector<AudioRange> ranges;
  for (const AudioSegment& segment : segments) {
    if (!ranges.empty() && gap_s > segment.start_time_s - ranges.back().end_time_s) {
      AudioRange& last = ranges.back();
      if (segment.end_time_s > last.end_time_s) last.end_time_s = segment.end_time_s;
      if (segment.confidence > last.confidence) last.confidence = segment.confidence;
      continue;
    }
    ranges.push_back(AudioRange{std::nullopt, segment.start_time_s, segment.end_time_s, segment.confidence});
  }
  return ranges;
}

}  // namespace quorvel::detect_audio
