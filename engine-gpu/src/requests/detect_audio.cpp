#include "quorvel/gpu/requests/detect_audio.h"

#include <memory>
#include <string>
#include <variant>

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
  if (auto usable = handle.ensure_usable(); !usable) return std::move(usable).error();
  // Keeps the runner alive for the call even if the model is reloaded meanwhile.
  const std::shared_ptr<const LoadedModel> model = handle.shared_model();
  const ModelManifest& manifest = *model->manifest;
  if (auto valid = validate_audio_model(manifest); !valid) return std::move(valid).error();
  if (const auto* mel = std::get_if<std::shared_ptr<AudioModel>>(&model->inner)) {
    return (*mel)->detect_inner(input, overrides);
  }
  if (const auto* raw = std::get_if<std::shared_ptr<RawAudioModel>>(&model->inner)) {
    return (*raw)->detect_inner(input, overrides, *model->labels);
  }
  return not_audio_model(manifest);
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
